'use strict';
// Stored seals for the page tests: a 60 x 60 red ring (radii 24 to 29) on
// white, made into seal data by velumar-sealmaker and shown at 120 x 120, and
// the text store-data record of a seal of it at a page position.
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

function ringPng() {
  const w = 60;
  const raw = Buffer.alloc(w * (1 + w * 3));
  for (let y = 0; y < w; y++) {
    raw[y * (1 + w * 3)] = 0;
    for (let x = 0; x < w; x++) {
      const d2 = (x + 0.5 - 30) ** 2 + (y + 0.5 - 30) ** 2;
      const ring = d2 >= 24 * 24 && d2 <= 29 * 29;
      raw.set(ring ? [0xe0, 0x10, 0x10] : [0xff, 0xff, 0xff], y * (1 + w * 3) + 1 + x * 3);
    }
  }
  const crcTable = [...Array(256)].map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])));
    return Buffer.concat([head, data, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(w, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// The seal data (base64) of the ring, made with the build's sealmaker.
function ringSeal(build, folder) {
  const png = path.join(folder, 'ring.png');
  const sel = path.join(folder, 'ring.sel');
  fs.writeFileSync(png, ringPng());
  execFileSync(path.join(build, 'tools', 'velumar-sealmaker'),
      ['single', png, sel, '--id', 'ring', '--display', '120x120'], {stdio: 'ignore'});
  return fs.readFileSync(sel).toString('base64');
}

function record(sealData, name, x, y) {
  return `VelumarDataBegin::cert_id:01;seal_x:${x};seal_y:${y};user_id:clerk;` +
      `oriData_sha1:AAAAAAAAAAAAAAAAAAAAAAAAAAA=;signRes:;seal_data:${sealData};seal_name:${name};` +
      'seal_position:;::VelumarDataEnd;';
}

module.exports = {ringSeal, record};
