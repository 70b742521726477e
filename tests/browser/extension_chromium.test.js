'use strict';
// The extension in Debian's chromium, loaded unpacked as a test loads it.
const {describe} = require('node:test');
const {needChromium} = require('./lib/env');

needChromium();
const {launchChromium} = require('./lib/browsers');
const {defineInjectionTests} = require('./lib/injection_cases');

describe('extension in chromium', () => {
  defineInjectionTests('extension-chromium', ({env, extension}) =>
    launchChromium({env, extension, resolveToLoopback: ['*.velumar.test']}));
});
