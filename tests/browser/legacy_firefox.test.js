'use strict';
// The legacy form page in Debian's firefox-esr through the agent, with the
// same extension as in chromium: the same seals at the same places.
const {describe} = require('node:test');
const {needFirefox, needBridge} = require('./lib/env');

needFirefox();
needBridge();
const {launchFirefox} = require('./lib/browsers');
const {trustInNss} = require('./lib/tls');
const {defineLegacyTests} = require('./lib/legacy_cases');

describe('legacy form page in firefox', () => {
  defineLegacyTests('legacy-firefox', ({env, extension, caFile}) =>
    launchFirefox({env, extension, caFile, trust: trustInNss}), ['extension']);
});
