'use strict';
// Who reaches the agent from a real browser: a page of a listed origin opens
// a session (its preflight passes, the reply is readable); a page of an
// origin not listed and a DNS-rebinding page (another name resolving to
// 127.0.0.1, so the agent is "same origin") get nothing, whatever kind of
// request they make, and the agent logs each refusal.
const {describe, it, before, after} = require('node:test');
const assert = require('node:assert/strict');
const {needChromium, built, exists, agentProgram} = require('./lib/env');

needChromium();
built([['velumar-agent', () => exists(agentProgram())]]);
const {launchChromium} = require('./lib/browsers');
const {startRun} = require('./lib/setup');

// What a page's own script gets from one synchronous call to the agent.
function pageCall(url, contentType, custom) {
  const xhr = new XMLHttpRequest();
  try {
    xhr.open('POST', url, false);
    xhr.setRequestHeader('Content-Type', contentType);
    if (custom) xhr.setRequestHeader('X-Velumar', '1');
    xhr.send(JSON.stringify({op: 'open', v: 1, url: document.URL, charset: document.characterSet,
      window: {left: 0, top: 0}, page: {full: true, nodes: [], scroll: [0, 0]}}));
    return {status: xhr.status, body: xhr.responseText};
  } catch (e) {
    return {threw: e.name};
  }
}

describe('agent access from chromium', () => {
  let run, agent, server, page, listed;
  before(async () => {
    run = await startRun({name: 'agent-access', hosts: ['forms.velumar.test', 'other.velumar.test'],
      agentHosts: ['forms.velumar.test'], extensionHosts: [],
      launch: ({env}) => launchChromium({env, resolveToLoopback: ['*.velumar.test']})});
    ({agent, server} = run);
    listed = run.origin('forms.velumar.test');
    page = await run.browser.newPage();
  });
  after(async () => {
    if (run) await run.close();
  });

  it('lets a page of a listed origin open a session and read the reply', async () => {
    await page.goto(`${listed}/plain.gb2312.html`);
    const got = await page.evaluate(pageCall, `${agent.url}/v1/session`, 'application/json', true);
    assert.ok(got.status && got.status !== 403, `the agent answered the page: ${JSON.stringify(got)}\n${agent.log()}`);
    assert.equal(typeof JSON.parse(got.body), 'object', 'the page reads the JSON reply');
  });

  it('gives a page of an origin not listed nothing, by any kind of request', async () => {
    const other = server.origin('other.velumar.test');
    await page.goto(`${other}/plain.gb2312.html`);
    const from = agent.log().length;
    const got = await page.evaluate(pageCall, `${agent.url}/v1/session`, 'application/json', true);
    assert.deepEqual(got, {threw: 'NetworkError'});
    const simple = await page.evaluate(async (url) => {
      // Requests that need no preflight reach the agent whatever CORS says.
      await fetch(url, {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'}, body: '{}'});
      const form = new FormData();
      form.append('op', 'open');
      await fetch(url, {method: 'POST', mode: 'no-cors', body: form});
      const plain = new XMLHttpRequest();
      plain.open('POST', url, false);
      plain.setRequestHeader('Content-Type', 'text/plain');
      try { plain.send('{"op":"open"}'); } catch (e) { return e.name; }
      return plain.status;
    }, `${agent.url}/v1/session`);
    assert.equal(simple, 'NetworkError');
    const line = await agent.logLine(new RegExp(`Origin "${other.replace(/[.]/g, '\\.')}" is not on the allow-list`), from);
    assert.ok(line, agent.log().slice(from));
    assert.doesNotMatch(agent.log(), new RegExp(`worker \\d+ started for ${other.replace(/[.]/g, '\\.')}`));
  });

  it('gives a DNS-rebinding page nothing: the agent answers no other Host', async () => {
    const rebound = `http://rebind.velumar.test:${agent.port}`;
    const from = agent.log().length;
    const response = await page.goto(`${rebound}/velumar.js`);
    assert.equal(response.status(), 403);
    assert.ok(await agent.logLine(/Host "rebind\.velumar\.test:\d+" is not this agent/, from), agent.log().slice(from));
    // Same origin as the agent now, so no CORS stands in the way: the Host
    // check alone refuses the call.
    const got = await page.evaluate(pageCall, `${rebound}/v1/session`, 'application/json', true);
    assert.equal(got.status, 403);
    assert.doesNotMatch(got.body, /token/);
  });
});
