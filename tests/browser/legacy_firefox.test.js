'use strict';
// The legacy form page in Debian's firefox-esr through the agent, with the
// same extension as in chromium: the same seals at the same places.
const {describe} = require('node:test');
const fs = require('node:fs');
const path = require('node:path');
const {requirements, built, exists, sourceDir} = require('./lib/env');

requirements([
  ['firefox-esr (/usr/bin/firefox-esr)', () => exists('/usr/bin/firefox-esr')],
  ['the npm packages (npm ci in tests/browser)', () => fs.existsSync(path.join(__dirname, 'node_modules', 'puppeteer-core'))],
  ['certutil (libnss3-tools)', () => exists('/usr/bin/certutil')],
]);
const {agentProgram} = require('./lib/agent');
built([
  ['velumar-agent', () => exists(agentProgram())],
  ['the page shim (agent/shim/velumar.js)', () => fs.existsSync(path.join(sourceDir, 'agent', 'shim', 'velumar.js'))],
  ['the page sessions (agent/session/)', () => fs.existsSync(path.join(sourceDir, 'agent', 'session'))],
]);
const {launchFirefox} = require('./lib/browsers');
const {trustInNss} = require('./lib/tls');
const {defineLegacyTests} = require('./lib/legacy_cases');

describe('legacy form page in firefox', () => {
  defineLegacyTests('legacy-firefox', ({env, extension, caFile}) =>
    launchFirefox({env, extension, caFile, trust: trustInNss}), ['extension']);
});
