'use strict';
// velumar-agent started by a test: --port 0 with a port file, the test's
// allow-list, the scripted user (no display), the test's own folders. Its
// log lines (stderr and stdout) are kept for checks. `request` sends one
// HTTP request to it with exactly the headers given, as curl would.
const {spawn} = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const {agentProgram} = require('./env');

async function startAgent({env, folder, origins, args = []}) {
  const originsFile = path.join(folder, 'agent-origins');
  fs.writeFileSync(originsFile, origins.join('\n') + '\n');
  const portFile = path.join(folder, 'agent-port');
  fs.rmSync(portFile, {force: true});
  const child = spawn(agentProgram(),
      ['--port', '0', '--port-file', portFile, '--origins', originsFile, '--scripted-user', ...args],
      {env, stdio: ['ignore', 'pipe', 'pipe']});
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({code, signal})));
  let port = 0;
  for (let waited = 0; !port; waited += 20) {
    const text = fs.existsSync(portFile) ? fs.readFileSync(portFile, 'utf8') : '';
    if (/^\d+\n$/.test(text)) port = Number(text);
    else if (child.exitCode !== null || waited > 10000) {
      child.kill('SIGKILL');
      throw new Error(`velumar-agent did not start: ${log}`);
    } else await new Promise((r) => setTimeout(r, 20));
  }
  const url = `http://127.0.0.1:${port}`;

  const request = (method, urlPath, {headers = {}, body} = {}) => new Promise((resolve, reject) => {
    const req = http.request({host: '127.0.0.1', port, method, path: urlPath, headers, setHost: false}, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({status: res.statusCode, headers: res.headers,
        body: Buffer.concat(chunks).toString('utf8')}));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
  // A request as the shim makes it, from `origin`.
  const post = (urlPath, origin, json) => request('POST', urlPath, {
    headers: {'Host': `127.0.0.1:${port}`, 'Origin': origin, 'Content-Type': 'application/json',
      'X-Velumar': '1'},
    body: JSON.stringify(json),
  });

  return {
    port, url, request, post,
    log: () => log,
    // Waits until the log has grown a line matching `pattern` after `from`.
    async logLine(pattern, from = 0, ms = 3000) {
      for (let t = 0; t < ms; t += 20) {
        const line = log.slice(from).split('\n').find((l) => pattern.test(l));
        if (line) return line;
        await new Promise((r) => setTimeout(r, 20));
      }
      return null;
    },
    // The scripted user's answers for a session, as host.user takes them.
    answer: (origin, token, answers) => post('/v1/test/user', origin, {session: token, answers}),
    // The scripted user's records for a session, as host.shown gives them.
    shown: async (origin, token) => JSON.parse((await post('/v1/test/shown', origin, {session: token})).body).shown,
    workerPid: async (origin, token) => JSON.parse((await post('/v1/test/worker', origin, {session: token})).body).pid,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      const end = await exited;
      clearTimeout(timer);
      return end;
    },
  };
}

module.exports = {startAgent};
