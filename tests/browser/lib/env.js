'use strict';
// The environment of one browser test file: its own folder under the build
// tree (emptied first, kept for a look after a failure) holding HOME, the
// XDG folders and TMPDIR that every program the test starts inherits, and the
// checks for what the test needs. A missing browser, package or program
// skips the file on a developer machine and fails it under CI=true.
const fs = require('node:fs');
const path = require('node:path');

const sourceDir = path.resolve(__dirname, '..', '..', '..');

function testFolder(name) {
  const base = process.env.VELUMAR_TEST_HOME ||
      path.join(process.env.VELUMAR_BINARY_DIR || path.join(sourceDir, 'build'), 'tests', 'browser-home');
  const folder = path.join(base, name);
  fs.rmSync(folder, {recursive: true, force: true});
  for (const sub of ['home', 'config', 'data']) fs.mkdirSync(path.join(folder, sub), {recursive: true});
  fs.mkdirSync(path.join(folder, 'runtime'), {mode: 0o700});
  fs.chmodSync(folder, 0o700);
  // The temporary folder is short and of its own under /tmp: Chromium's
  // singleton socket lives there and a socket path has at most 107 bytes.
  const tmp = fs.mkdtempSync('/tmp/velumar-browser-');
  process.on('exit', () => fs.rmSync(tmp, {recursive: true, force: true}));
  const env = {
    ...process.env,
    HOME: path.join(folder, 'home'),
    XDG_CONFIG_HOME: path.join(folder, 'config'),
    XDG_DATA_HOME: path.join(folder, 'data'),
    XDG_RUNTIME_DIR: path.join(folder, 'runtime'),
    TMPDIR: tmp,
  };
  Object.assign(process.env, env);
  return {folder, env};
}

// The reason the file cannot run, or null. Under CI=true a missing piece is a
// failure, so the caller throws instead of skipping.
function missing(needs) {
  for (const [what, present] of needs) {
    if (!present()) return what;
  }
  return null;
}

function exists(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// Ends the test file with status 77 (skipped, for ctest) when something it
// needs is missing on a developer machine; under CI=true the file fails.
function requirements(needs) {
  const why = missing(needs);
  if (!why) return;
  if (process.env.CI === 'true') {
    console.error(`cannot run: ${why}`);
    process.exit(1);
  }
  console.log(`skipped: ${why}`);
  process.exit(77);
}

// Ends the test file with status 77 when a part of the project it tests is
// not built in this tree (on any machine: the tree decides, not the machine).
function built(parts) {
  const why = missing(parts);
  if (!why) return;
  console.log(`skipped: not built in this tree: ${why}`);
  process.exit(77);
}

const buildDir = () => process.env.VELUMAR_BINARY_DIR || path.join(sourceDir, 'build');
const agentProgram = () => process.env.VELUMAR_AGENT || path.join(buildDir(), 'agent', 'velumar-agent');
const npmPackages = ['the npm packages (npm ci in tests/browser)',
  () => fs.existsSync(path.join(__dirname, '..', 'node_modules', 'puppeteer-core'))];
const certutil = ['certutil (libnss3-tools)', () => exists('/usr/bin/certutil')];

// What a test file with one browser needs on the machine.
const needChromium = () => requirements([
  ['chromium (/usr/bin/chromium)', () => exists('/usr/bin/chromium')], npmPackages, certutil]);
const needFirefox = () => requirements([
  ['firefox-esr (/usr/bin/firefox-esr)', () => exists('/usr/bin/firefox-esr')], npmPackages, certutil]);
// What a test through the bridge needs in the tree (`more`: further parts).
const needBridge = (more = []) => built([
  ['velumar-agent', () => exists(agentProgram())],
  ['the page shim (agent/shim/velumar.js)', () => fs.existsSync(path.join(sourceDir, 'agent', 'shim', 'velumar.js'))],
  ['the page sessions (agent/session/)', () => fs.existsSync(path.join(sourceDir, 'agent', 'session'))],
  ...more]);

module.exports = {sourceDir, buildDir, agentProgram, testFolder, requirements, built, exists,
  needChromium, needFirefox, needBridge};
