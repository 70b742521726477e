'use strict';
// Signing through the bridge in Debian's chromium: a page places a seal with
// AddSeal, the scripted user typing the store's password, picking the
// second seal with its password and allowing the origin to sign; the signature verifies
// with openssl cms. A second origin in the same agent runs in another worker
// process, is asked for its own password and signs nothing without it.
const {describe, it, before, after} = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const {execFileSync} = require('node:child_process');
const path = require('node:path');
const {needChromium, needBridge, buildDir} = require('./lib/env');

needChromium();
needBridge();
const {launchChromium, recordConsole} = require('./lib/browsers');
const {startRun} = require('./lib/setup');
const {watchSessions} = require('./lib/sessions');
const {makeSigner, verifyCms, storePassword, sealPassword} = require('./lib/signing');

const party = '甲方：北京某某有限公司';
const answers = [storePassword, {row: 1, fields: {password: sealPassword}}, {button: '允许'}];

describe('AddSeal through the bridge in chromium', () => {
  let run, agent, folder, signer, origins, storePath;
  const tabs = {};
  before(async () => {
    run = await startRun({name: 'addseal-chromium', hosts: ['forms.velumar.test', 'other.velumar.test'],
      launch: ({env, extension}) => launchChromium({env, extension, resolveToLoopback: ['*.velumar.test']})});
    ({agent, folder} = run);
    signer = makeSigner(buildDir(), folder, run.env, 'company.sel');
    storePath = path.join(run.env.XDG_DATA_HOME, 'velumar', 'company.sel');
    origins = ['forms.velumar.test', 'other.velumar.test'].map(run.origin);
    for (const origin of origins) {
      const page = await run.browser.newPage();
      const sessions = watchSessions(page);
      const lines = recordConsole(page);
      await page.goto(`${origin}/contract.gb2312.html`);
      // The first member call opens the page's session.
      const pfxSet = await page.evaluate((pfx) => prepare(pfx), signer.pfx);
      tabs[origin] = {page, lines, pfxSet, token: await sessions.first()};
    }
  });
  after(async () => {
    if (run) await run.close();
  });
  const place = (origin) => tabs[origin].page.evaluate((store) => placeSeal(store), storePath);
  const expectedContent = () => crypto.createHash('sha1')
      .update(execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GBK'], {input: party})).digest();

  it('places a seal the scripted user picked and signed; the signature verifies with openssl cms', async () => {
    const [a] = origins;
    const set = await agent.answer(a, tabs[a].token, answers);
    assert.equal(set.status, 200, set.body);
    assert.equal(tabs[a].pfxSet, '1');
    const got = await place(a);
    assert.equal(got.name, '合同专用章', JSON.stringify(got));
    assert.deepEqual(got.box, [120, 340]);
    assert.equal(got.verifyDoc, 0);
    assert.equal(got.store.split('VelumarDataBegin').length, 2);
    assert.ok(got.store.includes('CW-2'), 'the picked seal is placed');
    const content = verifyCms(got.signature, signer.certFile, folder);
    assert.ok(content.equals(expectedContent()), 'the content is the SHA-1 of the GBK field value');
    const shown = await agent.shown(a, tabs[a].token);
    assert.deepEqual(shown.filter((s) => s.kind === 'dialog').map((s) => s.id).slice(0, 2), [201, 935],
        `the store password, then the pick: ${JSON.stringify(shown)}`);
    assert.ok(JSON.stringify(shown).includes(a), `the consent window names the origin: ${JSON.stringify(shown)}`);
    assert.doesNotMatch(agent.log(), new RegExp(`${storePassword}|${sealPassword}`), 'no typed password is logged');
  });

  it('asks a second origin, in its own worker, for its own password', async () => {
    const [a, b] = origins;
    const pids = [await agent.workerPid(a, tabs[a].token), await agent.workerPid(b, tabs[b].token)];
    assert.ok(pids[0] > 0 && pids[1] > 0 && pids[0] !== pids[1], `two worker processes: ${pids}`);
    const unanswered = await place(b);
    assert.ok(!unanswered.signature, `no signature without the second origin's own password: ${JSON.stringify(unanswered)}`);
    const asked = await agent.shown(b, tabs[b].token);
    assert.ok(asked.some((s) => s.kind === 'dialog' && s.id === 201), `the store password was asked: ${JSON.stringify(asked)}`);
    assert.equal(await tabs[b].page.evaluate(() => DVelumarSeal.GetStoreData()), '');

    await agent.answer(b, tabs[b].token, answers);
    const signed = await place(b);
    assert.equal(signed.name, '合同专用章', JSON.stringify(signed));
    assert.ok(verifyCms(signed.signature, signer.certFile, folder).equals(expectedContent()));
  });
});
