'use strict';
// One browser per test file, on loopback only: Debian's chromium (CDP) and
// firefox-esr (WebDriver BiDi), both through puppeteer-core with no browser
// download. The test host names (*.velumar.test) resolve to 127.0.0.1 inside
// the browser; nothing leaves the machine.
const fs = require('node:fs');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const chromiumPath = '/usr/bin/chromium';
const firefoxPath = '/usr/bin/firefox-esr';

// `extension`: an unpacked extension folder to load. `resolveToLoopback`:
// the host names that resolve to 127.0.0.1 (others fail to resolve). The CA
// must already be trusted in $HOME/.pki/nssdb of `env`.
async function launchChromium({env, extension, resolveToLoopback = [], args = []}) {
  const rules = [...resolveToLoopback.map((h) => `MAP ${h} 127.0.0.1`), 'EXCLUDE 127.0.0.1',
    'EXCLUDE localhost', 'MAP * ~NOTFOUND'].join(', ');
  const launchArgs = [
    '--headless=new', '--no-sandbox', '--no-first-run', '--no-default-browser-check',
    '--disable-sync', '--disable-component-update', '--disable-features=Translate,MediaRouter',
    `--host-resolver-rules=${rules}`, ...args,
  ];
  return puppeteer.launch({
    executablePath: chromiumPath,
    headless: true,
    env,
    userDataDir: path.join(env.HOME, 'chromium-profile'),
    enableExtensions: extension ? [extension] : false,
    pipe: true,
    dumpio: !!process.env.VELUMAR_BROWSER_LOG,
    args: launchArgs,
    defaultViewport: {width: 1000, height: 800},
  });
}

// Firefox with a profile of our own: the test CA in its NSS database, the
// test names forced to 127.0.0.1, no updates or telemetry. The extension is
// installed as a temporary add-on over WebDriver BiDi.
async function launchFirefox({env, caFile, extension, trust}) {
  const profile = path.join(env.HOME, 'firefox-profile');
  fs.mkdirSync(profile, {recursive: true});
  if (caFile) trust(profile, caFile);
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: firefoxPath,
    headless: true,
    env,
    userDataDir: profile,
    defaultViewport: {width: 1000, height: 800},
    extraPrefsFirefox: {
      'network.dns.forceResolve': '127.0.0.1',
      'network.proxy.type': 0,
      'app.update.enabled': false,
      'browser.shell.checkDefaultBrowser': false,
      'datareporting.policy.dataSubmissionEnabled': false,
      'toolkit.telemetry.enabled': false,
      'extensions.autoDisableScopes': 0,
      'xpinstall.signatures.required': false,
    },
  });
  if (extension) await browser.installExtension(extension);
  return browser;
}

// Collects a page's console lines and uncaught errors, for checks and for
// the output of a failing test.
function recordConsole(page) {
  const lines = [];
  page.on('console', (m) => lines.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => lines.push(`pageerror: ${e.message}`));
  return lines;
}

module.exports = {launchChromium, launchFirefox, recordConsole, chromiumPath, firefoxPath};
