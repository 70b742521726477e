'use strict';
// Reads a packed Chromium extension (CRX3): "Cr24", version 3, the length of
// a CrxFileHeader message, the message, then the zip archive. Checks what
// Chromium checks before installing it: each RSA proof's signature over
// "CRX3 SignedData\0", the signed header data's length (32 bits, little
// endian), that data and the archive; and that the crx id in the signed data
// is the first 16 bytes of the SHA-256 of one proof's public key.
const crypto = require('node:crypto');

// Fields of one protocol-buffer message: [{field, wire, value}], values of
// length-delimited fields as Buffers. Every length is checked against what
// remains.
function protoFields(buf) {
  const fields = [];
  let at = 0;
  const varint = () => {
    let value = 0n;
    for (let shift = 0n; ; shift += 7n) {
      if (at >= buf.length || shift > 63n) throw new Error('truncated or overlong varint');
      const b = buf[at++];
      value |= BigInt(b & 0x7f) << shift;
      if (!(b & 0x80)) return value;
    }
  };
  while (at < buf.length) {
    const key = varint();
    const field = Number(key >> 3n);
    const wire = Number(key & 7n);
    if (wire === 0) {
      fields.push({field, wire, value: varint()});
    } else if (wire === 2) {
      const len = varint();
      if (len > BigInt(buf.length - at)) throw new Error(`field ${field}: length past the end`);
      fields.push({field, wire, value: buf.subarray(at, at + Number(len))});
      at += Number(len);
    } else {
      throw new Error(`field ${field}: wire type ${wire} not used by CRX3 headers`);
    }
  }
  return fields;
}

const bytesOf = (fields, n) => fields.filter((f) => f.field === n && f.wire === 2).map((f) => f.value);

function idFromKey(spkiDer) {
  return crypto.createHash('sha256').update(spkiDer).digest('hex').slice(0, 32)
      .replace(/[0-9a-f]/g, (c) => String.fromCharCode(97 + parseInt(c, 16)));
}

// Answers {id, publicKey (DER), archive} or throws naming what is wrong.
function readCrx(buf) {
  if (buf.length < 12 || buf.toString('latin1', 0, 4) !== 'Cr24') throw new Error('no Cr24 magic');
  if (buf.readUInt32LE(4) !== 3) throw new Error(`CRX version ${buf.readUInt32LE(4)}, not 3`);
  const headerLen = buf.readUInt32LE(8);
  if (headerLen > buf.length - 12) throw new Error('header length past the end');
  const header = protoFields(buf.subarray(12, 12 + headerLen));
  const archive = buf.subarray(12 + headerLen);
  const signedData = bytesOf(header, 10000);
  if (signedData.length !== 1) throw new Error('no signed header data');
  const crxIds = bytesOf(protoFields(signedData[0]), 1);
  if (crxIds.length !== 1 || crxIds[0].length !== 16) throw new Error('no 16-byte crx id');
  const lengthLe = Buffer.alloc(4);
  lengthLe.writeUInt32LE(signedData[0].length);
  const signedBytes = Buffer.concat([Buffer.from('CRX3 SignedData\0', 'latin1'), lengthLe, signedData[0], archive]);
  const proofs = bytesOf(header, 2).map((p) => {
    const f = protoFields(p);
    return {publicKey: bytesOf(f, 1)[0], signature: bytesOf(f, 2)[0]};
  });
  if (proofs.length === 0) throw new Error('no RSA proof');
  for (const {publicKey, signature} of proofs) {
    if (!publicKey || !signature) throw new Error('a proof without key or signature');
    const key = crypto.createPublicKey({key: publicKey, format: 'der', type: 'spki'});
    if (!crypto.verify('sha256', signedBytes, key, signature)) throw new Error('a proof does not verify');
  }
  const idHex = crxIds[0].toString('hex');
  const owner = proofs.find((p) => crypto.createHash('sha256').update(p.publicKey).digest('hex').slice(0, 32) === idHex);
  if (!owner) throw new Error('the crx id belongs to no proof\'s key');
  return {id: idFromKey(owner.publicKey), publicKey: owner.publicKey, archive};
}

module.exports = {readCrx, idFromKey, protoFields};
