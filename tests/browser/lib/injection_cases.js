'use strict';
// The extension's injection, checked the same way in each browser: on a
// listed origin the page shim runs in the page's own world before any page
// script, with the deployment's agent address that page script cannot
// change; on another origin nothing is injected. The shim is a probe here
// (fixtures/probe_shim.js), so these checks hold whatever the shim does.
const {it, before, after} = require('node:test');
const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {sourceDir, testFolder} = require('./env');
const {makeTestCa, trustInNss} = require('./tls');
const {startPageServer} = require('./page_server');

const agentUrl = 'http://127.0.0.1:27599';

function defineInjectionTests(name, launch) {
  let server, browser, page;
  before(async () => {
    const {folder, env} = testFolder(name);
    const tls = makeTestCa(path.join(folder, 'tls'), ['forms.velumar.test', 'other.velumar.test']);
    trustInNss(path.join(env.HOME, '.pki', 'nssdb'), tls.caFile);
    server = await startPageServer({cert: tls.cert, key: tls.key});
    const origins = path.join(folder, 'origins');
    fs.writeFileSync(origins, `https://forms.velumar.test:${server.port}\n`);
    const extension = path.join(folder, 'extension');
    execFileSync('bash', [path.join(sourceDir, 'scripts', 'velumar-extension.sh'), 'folder', '--origins', origins,
      '--out', extension, '--agent', agentUrl, '--shim', path.join(__dirname, '..', 'fixtures', 'probe_shim.js')],
    {env});
    browser = await launch({env, extension, caFile: tls.caFile});
    page = await browser.newPage();
  });
  after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
  });

  const load = async (host) => {
    const response = await page.goto(`${server.origin(host)}/probe.gb2312.html`);
    assert.equal(response.status(), 200);
    return page.evaluate(() => ({
      probe: window.__velumarProbe || null,
      seenFirst: window.seenFirst,
      frozen: window.frozen,
      agent: window.VelumarAgent ? window.VelumarAgent.url : null,
      text: document.getElementById('text').textContent,
    }));
  };

  it('runs the shim in the page world before any page script on a listed origin', async () => {
    const seen = await load('forms.velumar.test');
    assert.equal(seen.text, '公文正文', 'the GB2312 page is decoded');
    assert.deepEqual(seen.probe, {ran: true, readyState: 'loading', hadBody: false, scriptsBefore: 0,
      agent: agentUrl, isolated: false});
    assert.equal(seen.seenFirst, true, 'the first page script sees what the shim defined');
    assert.equal(seen.frozen, true, 'page script cannot point the shim at another agent');
    assert.equal(seen.agent, agentUrl);
  });

  it('injects nothing on an origin the deployment does not list', async () => {
    const seen = await load('other.velumar.test');
    assert.equal(seen.text, '公文正文');
    assert.equal(seen.probe, null);
    assert.equal(seen.seenFirst, false);
    assert.equal(seen.agent, 'http://evil.example', 'nothing was defined before the page\'s own script');
  });
}

module.exports = {defineInjectionTests};
