'use strict';
// The page tests of tests/pages that use no host-only API, run in Debian's
// chromium through the agent (the shim from the extension) and in
// velumar-host: each must reach the same closing line, every check passed,
// nothing failing after it. A page that cannot run in a browser is listed
// with its reason; the reasons are checked here: a host-only member of
// `host` in its script, or an IE-only style member (pixelLeft and its kin)
// that the browser really lacks on the page, which docs/bridge.md must name.
const {describe, it, before, after} = require('node:test');
const assert = require('node:assert/strict');
const {spawnSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {needChromium, needBridge, exists, sourceDir, buildDir} = require('./lib/env');

needChromium();
const hostProgram = path.join(buildDir(), 'host', 'velumar-host');
needBridge([['velumar-host', () => exists(hostProgram)]]);
const {launchChromium, recordConsole} = require('./lib/browsers');
const {startRun} = require('./lib/setup');

const pagesDir = path.join(sourceDir, 'tests', 'pages');
const closing = /^(\d+) passed, (\d+) failed$/;

// The members of `host` a page's own script uses, beyond exit (which
// check.js calls and the browser run stands in for).
function hostMembers(file) {
  const text = fs.readFileSync(file, 'latin1');
  return [...new Set([...text.matchAll(/\bhost\.([A-Za-z_]\w*)/g)].map((m) => m[1]))]
      .filter((m) => m !== 'exit').sort();
}
const styleMembers = (file) => [...new Set([...fs.readFileSync(file, 'latin1')
    .matchAll(/\.(pixel(?:Left|Top|Width|Height))\b/g)].map((m) => m[1]))].sort();

// The closing line and failure lines of output lines, as the page runner
// reads them.
function verdict(lines) {
  const at = lines.findIndex((l) => closing.test(l));
  return {closing: at >= 0 ? lines[at] : null, failures: lines.filter((l) => l.startsWith('FAIL')),
    lateFailures: at >= 0 ? lines.slice(at + 1).filter((l) => l.startsWith('FAIL')) : []};
}

describe('host page tests through the bridge in chromium', () => {
  const pages = fs.readdirSync(pagesDir).filter((f) => f.endsWith('.html')).sort();
  let run, agent, browser, env, folder, origin;
  before(async () => {
    run = await startRun({name: 'host-pages', hosts: ['forms.velumar.test'], rawDirs: [pagesDir],
      launch: ({env: e, extension}) => launchChromium({env: e, extension, resolveToLoopback: ['forms.velumar.test']})});
    ({agent, browser, env, folder} = run);
    origin = run.origin('forms.velumar.test');
  });
  after(async () => {
    if (run) await run.close();
  });

  // What keeps a page out of the browser, or null.
  async function cannotRun(page, name) {
    const members = hostMembers(path.join(pagesDir, name));
    if (members.length) return `host-only API: ${members.map((m) => `host.${m}`).join(', ')}`;
    const style = styleMembers(path.join(pagesDir, name));
    if (style.length) {
      await page.goto(`${origin}/${name}`);
      const lacking = await page.evaluate((ms) => ms.filter((m) => !(m in document.body.style)), style);
      if (lacking.length) return `IE-only style members the browser lacks: ${lacking.join(', ')}`;
    }
    return null;
  }

  it('runs every page that can run with the same results as velumar-host, and names the others', async () => {
    const doc = fs.readFileSync(path.join(sourceDir, 'docs', 'bridge.md'), 'utf8');
    const excluded = [];
    for (const name of pages) {
      const page = await browser.newPage();
      await page.evaluateOnNewDocument(() => {
        // check.js ends a failing run through host.exit; the browser run
        // only records it.
        window.host = {exit: (code) => { window.__hostExit = code; }};
      });
      const why = await cannotRun(page, name);
      if (why) {
        excluded.push(`${name}: ${why}`);
        // A page kept out by the browser itself (not by the host's own API)
        // is a difference the notes must name.
        if (!why.startsWith('host-only')) {
          assert.ok(doc.includes(`\`${name}\``), `docs/bridge.md names ${name} among the pages that cannot run (${why})`);
        }
        await page.close();
        continue;
      }
      const lines = recordConsole(page);
      await page.goto(`${origin}/${name}`);
      await page.waitForFunction(() => window.checks && window.checks.closed, {timeout: 15000})
          .catch(() => {});
      await new Promise((r) => setTimeout(r, 300));  // a failure after the closing line
      const text = lines.map((l) => l.replace(/^log: /, ''));
      const inBrowser = verdict(text);
      await page.close();

      const home = path.join(folder, `host-${name}`);
      for (const sub of ['config', 'data', 'tmp']) fs.mkdirSync(path.join(home, sub), {recursive: true});
      fs.mkdirSync(path.join(home, 'runtime'), {mode: 0o700, recursive: true});
      const run = spawnSync(hostProgram, [name], {cwd: pagesDir, encoding: 'utf8', env: {...env,
        XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data'),
        XDG_RUNTIME_DIR: path.join(home, 'runtime'), TMPDIR: path.join(home, 'tmp')}});
      const inHost = verdict(`${run.stdout}`.split('\n'));
      assert.equal(run.status, 0, `${name} in velumar-host:\n${run.stdout}${run.stderr}`);
      assert.ok(inHost.closing && / 0 failed$/.test(inHost.closing), `${name} passes in velumar-host`);
      assert.deepEqual({closing: inBrowser.closing, failures: inBrowser.failures}, {closing: inHost.closing, failures: []},
          `${name} through the bridge:\n${text.join('\n')}\nagent:\n${agent.log()}`);
    }
    console.log(`pages that cannot run in the browser:\n  ${excluded.join('\n  ')}`);
  });
});
