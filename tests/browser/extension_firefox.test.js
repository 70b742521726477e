'use strict';
// The same extension in Debian's firefox-esr, installed as a temporary
// add-on over WebDriver BiDi.
const {describe} = require('node:test');
const {needFirefox} = require('./lib/env');

needFirefox();
const {launchFirefox} = require('./lib/browsers');
const {trustInNss} = require('./lib/tls');
const {defineInjectionTests} = require('./lib/injection_cases');

describe('extension in firefox', () => {
  defineInjectionTests('extension-firefox', ({env, extension, caFile}) =>
    launchFirefox({env, extension, caFile, trust: trustInNss}));
});
