// SHA-256 (FIPS 180-4) and HMAC-SHA-256 over the UTF-8 bytes of a string, synchronous. A sync run hashes hundreds of short group
// texts; WebCrypto's digest costs a promise and a trip through the engine per call, far more than the hash itself.

const K = new Int32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
  0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
  0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
  0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
  0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
  0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
  0xc67178f2,
]);

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));
const INITIAL = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];

const encoder = new TextEncoder();
const w = new Int32Array(64);
const h = new Int32Array(8);
// Grown on demand and reused: a group's text is a few hundred bytes.
let buffer = new Uint8Array(1024);

function compress(bytes: Uint8Array, offset: number): void {
  for (let t = 0; t < 16; t++) {
    const i = offset + t * 4;
    w[t] = (bytes[i] << 24) | (bytes[i + 1] << 16) | (bytes[i + 2] << 8) | bytes[i + 3];
  }
  for (let t = 16; t < 64; t++) {
    const x = w[t - 15];
    const y = w[t - 2];
    const s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
    const s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
    w[t] = (w[t - 16] + s0 + w[t - 7] + s1) | 0;
  }
  let a = h[0];
  let b = h[1];
  let c = h[2];
  let d = h[3];
  let e = h[4];
  let f = h[5];
  let g = h[6];
  let k = h[7];
  for (let t = 0; t < 64; t++) {
    const s1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
    const s0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
    const t1 = (k + s1 + ((e & f) ^ (~e & g)) + K[t] + w[t]) | 0;
    const t2 = (s0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
    k = g;
    g = f;
    f = e;
    e = (d + t1) | 0;
    d = c;
    c = b;
    b = a;
    a = (t1 + t2) | 0;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

/** Writes the text's UTF-8 bytes, answering their count: ASCII by hand (a group's text mostly is), else the encoder. */
function utf8Into(text: string, bytes: Uint8Array): number {
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit >= 0x80) return encoder.encodeInto(text, bytes).written;
    bytes[i] = unit;
  }
  return text.length;
}

/** Lower-case hex SHA-256 of the text's UTF-8 bytes (a lone surrogate becomes U+FFFD, as TextEncoder does). */
export function sha256Hex(text: string): string {
  // At most three bytes per UTF-16 unit, then the padding: a 0x80 byte, zeros, the bit length in 8 bytes.
  reserve(text.length * 3);
  return digestBuffer(utf8Into(text, buffer));
}

/** Lower-case hex SHA-256 of the bytes. */
export function sha256HexOfBytes(bytes: Uint8Array): string {
  reserve(bytes.length);
  buffer.set(bytes);
  return digestBuffer(bytes.length);
}

/** The inner and outer pads of the last key: one installation has one key. */
let pads: { key: string; inner: Uint8Array; outer: Uint8Array } | null = null;

function padsOf(key: string): { inner: Uint8Array; outer: Uint8Array } {
  if (pads?.key === key) return pads;
  let keyBytes: Uint8Array = encoder.encode(key);
  if (keyBytes.length > 64) {
    sha256HexOfBytes(keyBytes);
    keyBytes = stateBytes();
  }
  const inner = new Uint8Array(64);
  const outer = new Uint8Array(64);
  for (let i = 0; i < 64; i++) {
    const k = i < keyBytes.length ? keyBytes[i] : 0;
    inner[i] = k ^ 0x36;
    outer[i] = k ^ 0x5c;
  }
  pads = { key, inner, outer };
  return pads;
}

/** HMAC-SHA-256 (RFC 2104) of the text's UTF-8 bytes under the key's UTF-8 bytes, in lower-case hex. */
export function hmacSha256Hex(key: string, text: string): string {
  const { inner, outer } = padsOf(key);
  reserve(64 + text.length * 3);
  buffer.set(inner);
  const length = 64 + utf8Into(text, buffer.subarray(64));
  digestBuffer(length);
  const digest = stateBytes();
  buffer.set(outer);
  buffer.set(digest, 64);
  return digestBuffer(64 + 32);
}

/** The last digest's 32 bytes. */
function stateBytes(): Uint8Array {
  const out = new Uint8Array(32);
  for (let i = 0; i < 8; i++) {
    out[i * 4] = h[i] >>> 24;
    out[i * 4 + 1] = h[i] >>> 16;
    out[i * 4 + 2] = h[i] >>> 8;
    out[i * 4 + 3] = h[i];
  }
  return out;
}

function reserve(bytes: number): void {
  const room = (((bytes + 8) >> 6) + 1) << 6;
  if (buffer.length < room) buffer = new Uint8Array(room);
}

/** SHA-256 of the first `length` bytes of the shared buffer, which `reserve` made room for. */
function digestBuffer(length: number): string {
  const blocks = ((length + 8) >> 6) + 1;
  const end = blocks << 6;
  buffer.fill(0, length, end);
  buffer[length] = 0x80;
  const high = Math.floor(length / 0x20000000);
  const low = (length << 3) >>> 0;
  buffer[end - 8] = high >>> 24;
  buffer[end - 7] = high >>> 16;
  buffer[end - 6] = high >>> 8;
  buffer[end - 5] = high;
  buffer[end - 4] = low >>> 24;
  buffer[end - 3] = low >>> 16;
  buffer[end - 2] = low >>> 8;
  buffer[end - 1] = low;

  h.set(INITIAL);
  for (let offset = 0; offset < end; offset += 64) compress(buffer, offset);
  let out = '';
  for (let i = 0; i < 8; i++) out += HEX[(h[i] >>> 24) & 0xff] + HEX[(h[i] >>> 16) & 0xff] + HEX[(h[i] >>> 8) & 0xff] + HEX[h[i] & 0xff];
  return out;
}
