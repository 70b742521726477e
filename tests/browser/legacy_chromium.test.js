'use strict';
// The legacy form page in Debian's chromium through the agent: with the
// extension and with the <script src> line.
const {describe} = require('node:test');
const fs = require('node:fs');
const path = require('node:path');
const {requirements, built, exists, sourceDir} = require('./lib/env');

requirements([
  ['chromium (/usr/bin/chromium)', () => exists('/usr/bin/chromium')],
  ['the npm packages (npm ci in tests/browser)', () => fs.existsSync(path.join(__dirname, 'node_modules', 'puppeteer-core'))],
  ['certutil (libnss3-tools)', () => exists('/usr/bin/certutil')],
]);
const {agentProgram} = require('./lib/agent');
built([
  ['velumar-agent', () => exists(agentProgram())],
  ['the page shim (agent/shim/velumar.js)', () => fs.existsSync(path.join(sourceDir, 'agent', 'shim', 'velumar.js'))],
  ['the page sessions (agent/session/)', () => fs.existsSync(path.join(sourceDir, 'agent', 'session'))],
]);
const {launchChromium} = require('./lib/browsers');
const {defineLegacyTests} = require('./lib/legacy_cases');

describe('legacy form page in chromium', () => {
  defineLegacyTests('legacy-chromium', ({env, extension}) =>
    launchChromium({env, extension, resolveToLoopback: ['*.velumar.test']}), ['extension', 'script src']);
});
