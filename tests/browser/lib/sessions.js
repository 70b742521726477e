'use strict';
// The session tokens the shim's open requests got for a page, read from the
// replies as the browser received them (the test talks to the agent's test
// endpoints for that session; page script never sees a token).
function watchSessions(page) {
  const tokens = [];
  page.on('response', async (response) => {
    if (!/\/v1\/session$/.test(new URL(response.url()).pathname) || response.request().method() !== 'POST') return;
    try {
      const body = await response.json();
      const token = body && (typeof body.session === 'string' ? body.session : body.token);
      if (typeof token === 'string') tokens.push(token);
    } catch {
      // a refused open has no token
    }
  });
  return {
    tokens,
    async first(ms = 5000) {
      for (let t = 0; t < ms && !tokens.length; t += 20) await new Promise((r) => setTimeout(r, 20));
      if (!tokens.length) throw new Error('the page opened no session');
      return tokens[0];
    },
  };
}

module.exports = {watchSessions};
