'use strict';
// The extension in Debian's chromium, loaded unpacked as a test loads it.
const {describe} = require('node:test');
const {requirements, exists} = require('./lib/env');
const fs = require('node:fs');
const path = require('node:path');

requirements([
  ['chromium (/usr/bin/chromium)', () => exists('/usr/bin/chromium')],
  ['the npm packages (npm ci in tests/browser)', () => fs.existsSync(path.join(__dirname, 'node_modules', 'puppeteer-core'))],
  ['certutil (libnss3-tools)', () => exists('/usr/bin/certutil')],
]);
const {launchChromium} = require('./lib/browsers');
const {defineInjectionTests} = require('./lib/injection_cases');

describe('extension in chromium', () => {
  defineInjectionTests('extension-chromium', ({env, extension}) =>
    launchChromium({env, extension, resolveToLoopback: ['*.velumar.test']}));
});
