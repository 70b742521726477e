#!/usr/bin/env node
'use strict';
// Speed of the browser bridge, measured in one page run of Debian's chromium
// through a real velumar-agent (--scripted-user), with the page shim from
// the extension. Google Benchmark does not drive a browser, so this is a
// node script; it prints each figure against its reference and the ratio.
//
//   node bench/browser_bridge.js [BUILD_DIR] [--rounds N]
//
// 1. A member call through the bridge (GetRetCodeStr) against a bare
//    synchronous XHR to the same agent (a checked request the front answers
//    at once), interleaved in blocks; medians. Target: at most 1.3x.
// 2. ShowWebSeals of 20 stored seals, from the call until every seal's
//    picture has loaded, against 20 sequential echoes in the same page run;
//    medians over fresh loads of the page. Target: at most 1.0x.
const path = require('node:path');
const {execFileSync} = require('node:child_process');

const root = path.resolve(__dirname, '..');
const lib = path.join(root, 'tests', 'browser', 'lib');
const args = process.argv.slice(2);
const roundsAt = args.indexOf('--rounds');
const rounds = roundsAt >= 0 ? Number(args.splice(roundsAt, 2)[1]) : 15;
const build = path.resolve(args[0] || path.join(root, 'build'));
process.env.VELUMAR_BINARY_DIR = build;

const {startRun} = require(path.join(lib, 'setup'));
const {launchChromium} = require(path.join(lib, 'browsers'));
const {ringSeal, record} = require(path.join(lib, 'seals'));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const report = (name, value, refName, ref, limit) => {
  const ratio = value / ref;
  console.log(`${name}: ${value.toFixed(3)} ms; ${refName}: ${ref.toFixed(3)} ms; ` +
      `ratio ${ratio.toFixed(2)}x (target at most ${limit.toFixed(1)}x)${ratio <= limit ? '' : ' MISSED'}`);
  return ratio <= limit;
};

async function main() {
  const run = await startRun({name: 'bench-bridge', hosts: ['forms.velumar.test'],
    launch: ({env, extension}) => launchChromium({env, extension, resolveToLoopback: ['forms.velumar.test']})});
  const {agent, browser} = run;
  const seal = ringSeal(build, run.folder);
  const names = [...Array(20)].map((_, i) => `章${i + 1}`);
  const store = names.map((n, i) => record(seal, n, 10 + (i % 5) * 130, 10 + Math.floor(i / 5) * 130)).join('');
  Object.assign(run.server.vars, {SHIM: '', STORE: store.replace(/&/g, '&amp;').replace(/"/g, '&quot;')});
  const origin = run.origin('forms.velumar.test');
  let ok = true;
  try {
    const page = await browser.newPage();
    await page.goto(`${origin}/bench.gb2312.html`);
    // Calls: blocks of 50 of each, alternating, after a warm-up of both.
    const calls = await page.evaluate((url, blocks) => {
      const seal = document.getElementById('DVelumarSeal');
      for (let i = 0; i < 20; i++) { seal.GetRetCodeStr(0); echo(url); }
      const bridge = [];
      const bare = [];
      for (let b = 0; b < blocks; b++) {
        for (let i = 0; i < 50; i++) {
          const t = performance.now();
          seal.GetRetCodeStr(0);
          bridge.push(performance.now() - t);
        }
        for (let i = 0; i < 50; i++) {
          const t = performance.now();
          echo(url);
          bare.push(performance.now() - t);
        }
      }
      return {bridge, bare};
    }, agent.url, rounds);
    ok = report('GetRetCodeStr through the bridge', median(calls.bridge), 'bare synchronous XHR', median(calls.bare), 1.3) && ok;

    const show = [];
    const echoes = [];
    for (let r = 0; r < rounds; r++) {
      await page.goto(`${origin}/bench.gb2312.html`);
      const got = await page.evaluate(async (url, sealNames) => {
        const seal = document.getElementById('DVelumarSeal');
        if (seal.SetStoreData(document.form1.SealData.value) !== 0) throw new Error('SetStoreData failed');
        const t0 = performance.now();
        if (seal.ShowWebSeals() !== 0) throw new Error('ShowWebSeals failed');
        await picturesLoaded(sealNames);
        const shown = performance.now() - t0;
        const t1 = performance.now();
        for (let i = 0; i < 20; i++) echo(url);
        return {shown, echoes: performance.now() - t1};
      }, agent.url, names);
      show.push(got.shown);
      echoes.push(got.echoes);
    }
    ok = report('ShowWebSeals of 20 stored seals until every picture loaded', median(show),
        '20 sequential echoes', median(echoes), 1.0) && ok;
  } finally {
    await run.close();
  }
  console.log(`machine: ${require('node:os').cpus().length} cores, ${require('node:os').cpus()[0].model}; ` +
      `${execFileSync('/usr/bin/chromium', ['--version'], {stdio: ['ignore', 'pipe', 'ignore']}).toString().trim()}`);
  process.exitCode = ok ? 0 : 1;
}

main().catch((e) => {
  console.error(`browser_bridge: ${e.stack || e}`);
  process.exit(2);
});
