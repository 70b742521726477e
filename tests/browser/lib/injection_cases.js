'use strict';
// The extension's injection, checked the same way in each browser: on a
// listed origin the page shim runs in the page's own world before any page
// script, with the deployment's agent address that page script cannot
// change; on another origin nothing is injected. The shim is a probe here
// (fixtures/probe_shim.js), so these checks hold whatever the shim does.
const {it, before, after} = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const {startRun} = require('./setup');

const agentUrl = 'http://127.0.0.1:27599';

function defineInjectionTests(name, launch) {
  let run, page;
  before(async () => {
    run = await startRun({name, hosts: ['forms.velumar.test', 'other.velumar.test'],
      extensionHosts: ['forms.velumar.test'], agent: false, agentUrl, launch,
      shim: path.join(__dirname, '..', 'fixtures', 'probe_shim.js')});
    page = await run.browser.newPage();
  });
  after(async () => {
    if (run) await run.close();
  });

  const load = async (host) => {
    const response = await page.goto(`${run.origin(host)}/probe.gb2312.html`);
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
