'use strict';
// Pixels of a screenshot (PNG), read by tests/support/png_rows.py, and the
// counts the seal checks use: red on a ring stamp, black text inside it
// (seen through its white) and beside it.
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {sourceDir} = require('./env');

function readRows(png, file) {
  fs.writeFileSync(file, png);
  const text = execFileSync('python3', [path.join(sourceDir, 'tests', 'support', 'png_rows.py'), file],
      {maxBuffer: 1 << 28}).toString();
  return text.split(/\s+/).filter(Boolean).map((line) => Buffer.from(line, 'hex'));
}

const black = ([r, g, b]) => r < 80 && g < 80 && b < 80;
const red = ([r, g, b]) => r > 150 && g < 100 && b < 100;

// The ring of the 120 x 120 stamp whose top-left is (left, top): black
// pixels within 40 of its centre, red ones at radii 49 to 57.
function ringCounts(rows, left, top) {
  const cx = left + 60;
  const cy = top + 60;
  const px = (x, y) => [rows[y][x * 3], rows[y][x * 3 + 1], rows[y][x * 3 + 2]];
  let inside = 0;
  let ring = 0;
  for (let y = top; y < top + 120; y++) {
    for (let x = left; x < left + 120; x++) {
      const d2 = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2;
      if (d2 <= 40 * 40 && black(px(x, y))) inside++;
      if (d2 >= 49 * 49 && d2 <= 57 * 57 && red(px(x, y))) ring++;
    }
  }
  return {inside, ring};
}

module.exports = {readRows, ringCounts};
