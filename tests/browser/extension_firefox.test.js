'use strict';
// The same extension in Debian's firefox-esr, installed as a temporary
// add-on over WebDriver BiDi.
const {describe} = require('node:test');
const {requirements, exists} = require('./lib/env');
const fs = require('node:fs');
const path = require('node:path');

requirements([
  ['firefox-esr (/usr/bin/firefox-esr)', () => exists('/usr/bin/firefox-esr')],
  ['the npm packages (npm ci in tests/browser)', () => fs.existsSync(path.join(__dirname, 'node_modules', 'puppeteer-core'))],
  ['certutil (libnss3-tools)', () => exists('/usr/bin/certutil')],
]);
const {launchFirefox} = require('./lib/browsers');
const {trustInNss} = require('./lib/tls');
const {defineInjectionTests} = require('./lib/injection_cases');

describe('extension in firefox', () => {
  defineInjectionTests('extension-firefox', ({env, extension, caFile}) =>
    launchFirefox({env, extension, caFile, trust: trustInNss}));
});
