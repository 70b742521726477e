'use strict';
// The legacy form page in Debian's chromium through the agent: with the
// extension and with the <script src> line.
const {describe} = require('node:test');
const {needChromium, needBridge} = require('./lib/env');

needChromium();
needBridge();
const {launchChromium} = require('./lib/browsers');
const {defineLegacyTests} = require('./lib/legacy_cases');

describe('legacy form page in chromium', () => {
  defineLegacyTests('legacy-chromium', ({env, extension}) =>
    launchChromium({env, extension, resolveToLoopback: ['*.velumar.test']}), ['extension', 'script src']);
});
