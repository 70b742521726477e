'use strict';
// The legacy form page of a deployment (GB2312, body onload handing the
// hidden field's store data to the control reached by its id as a global,
// then ShowWebSeals; a <script for event> handler and a JScript
// "function ID::Event" handler) in a real browser through the agent, with
// the page shim from the extension or from a <script src> line. Stored seals
// stand at their stored places, drawn see-through; GetStoreData gives the
// records back; DelSeal fires both handlers before it returns.
const {it, before, after} = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const {buildDir} = require('./env');
const {startRun} = require('./setup');
const {ringSeal, record} = require('./seals');
const {readRows, ringCounts} = require('./pixels');
const {recordConsole} = require('./browsers');

const escapeAttribute = (s) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;')
    .replace(/>/g, '&gt;');
// The stamps: one over the text (which shows through its white), one on
// empty page.
const stamps = [{name: '甲', x: 40, y: 30}, {name: '乙', x: 500, y: 30}];

// variants: 'extension' (the shim comes from the extension, on a host it
// lists) and/or 'script src' (the page names the agent's velumar.js, on a
// host the extension does not list).
function defineLegacyTests(name, launch, variants) {
  const ctx = {};
  before(async () => {
    const run = await startRun({name, hosts: ['forms.velumar.test', 'plain.velumar.test'],
      extensionHosts: ['forms.velumar.test'], launch});
    Object.assign(ctx, {run, folder: run.folder, server: run.server, agent: run.agent});
    const seal = ringSeal(buildDir(), run.folder);
    ctx.store = stamps.map((s) => record(seal, s.name, s.x, s.y)).join('');
    ctx.server.vars.STORE = escapeAttribute(ctx.store);
    ctx.origins = {'extension': run.origin('forms.velumar.test'), 'script src': run.origin('plain.velumar.test')};
    ctx.page = await run.browser.newPage();
    ctx.console = recordConsole(ctx.page);
  });
  after(async () => {
    if (ctx.run) await ctx.run.close();
  });
  const explain = () => `console:\n${ctx.console.join('\n')}\nagent:\n${ctx.agent.log()}`;

  for (const variant of variants) {
    it(`${variant}: shows the stored seals at their stored positions, see-through`, async () => {
      ctx.server.vars.SHIM = variant === 'extension' ? '' :
        `<script src="${ctx.agent.url}/velumar.js"></script>`;
      const response = await ctx.page.goto(`${ctx.origins[variant]}/legacy_form.gb2312.html`);
      assert.equal(response.status(), 200);
      await ctx.page.waitForFunction((names) => window.loaded !== null && names.every((n) => {
        const img = document.getElementById(n) && document.getElementById(n).querySelector('img');
        return img && img.complete && img.naturalWidth > 0;
      }), {timeout: 10000}, stamps.map((s) => s.name)).catch((e) => assert.fail(`${e.message}\n${explain()}`));
      assert.deepEqual(await ctx.page.evaluate(() => window.loaded), {set: 0, show: 0});
      const boxes = await ctx.page.evaluate((names) => names.map((n) => {
        const r = document.getElementById(n).getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];
      }), stamps.map((s) => s.name));
      assert.deepEqual(boxes, stamps.map((s) => [s.x, s.y, 120, 120]));
      const rows = readRows(await ctx.page.screenshot({type: 'png'}),
          path.join(ctx.folder, `${variant.replace(' ', '-')}.png`));
      const over = ringCounts(rows, stamps[0].x, stamps[0].y);
      const alone = ringCounts(rows, stamps[1].x, stamps[1].y);
      assert.ok(over.ring >= 500 && alone.ring >= 500, `the rings are red: ${JSON.stringify([over, alone])}`);
      assert.ok(over.inside >= 300, `the text shows through the stamp's white: ${over.inside} black pixels`);
      assert.equal(alone.inside, 0, 'nothing dark inside a stamp on an empty page');
    });

    it(`${variant}: GetStoreData answers the records`, async () => {
      const saved = await ctx.page.evaluate(() => DVelumarSeal.GetStoreData());
      assert.equal(saved.split('::VelumarDataEnd;').length - 1, 2);
      for (const s of stamps) {
        assert.ok(saved.includes(`seal_x:${s.x};seal_y:${s.y};`), saved);
        assert.ok(saved.includes(`seal_name:${s.name};`), saved);
      }
      const data = ctx.store.split('seal_data:')[1].split(';')[0];
      assert.ok(saved.includes(`seal_data:${data};`), 'the seal data is kept');
    });

    it(`${variant}: DelSeal fires both handlers before it returns`, async () => {
      const seen = await ctx.page.evaluate(() => {
        const result = DVelumarSeal.DelSeal('乙');
        return {result, deleted: deleted.slice(), byFunction: deletedByFunction.slice(),
          hidden: document.getElementById('乙').style.visibility,
          left: DVelumarSeal.GetStoreData().split('::VelumarDataEnd;').length - 1};
      });
      assert.deepEqual(seen, {result: 0, deleted: ['乙'], byFunction: ['乙'], hidden: 'hidden', left: 1},
          explain());
    });
  }
}

module.exports = {defineLegacyTests, stamps};
