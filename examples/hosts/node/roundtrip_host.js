// Loads ZORVEKA through koffi, writes the demo's three mixed records, reads
// them back value by value and prints them as roundtrip_host.c does; then
// checks the file's bytes with Buffer.readInt32LE and friends.
//
// usage: node roundtrip_host.js [library-path [data-file [--why-open-failed]]]
// With --why-open-failed, opens data-file (which must not exist) for reading
// and prints the OS error that OpenRead left (koffi.errno()).
// koffi is looked up from this file's folder up, or on NODE_PATH.
'use strict';
const fs = require('fs');
const koffi = require('koffi');

const OK = 0;
const END_OF_FILE = -2;

const libraryPath = process.argv[2] || 'libZORVEKA.so.1';
const dataPath = process.argv[3] || 'roundtrip.bin';
const lib = koffi.load(libraryPath);

// The declarations of zorveka.h: a named pointer type for the handle (never
// a JS number, which would lose bits), int8_t/int16_t arguments, a float
// result, and the file name as a narrow NUL-terminated string.
const ZorvekaHandle = koffi.pointer('ZorvekaHandle', koffi.opaque('ZorvekaStream'));
koffi.alias('ZorvekaStatus', 'int32_t');
const z = {};
for (const prototype of [
  'ZorvekaHandle OpenRead(const char* fileName)',
  'ZorvekaHandle OpenWrite(const char* fileName)',
  'int32_t Close(ZorvekaHandle handle)',
  'ZorvekaStatus ReadByte(ZorvekaHandle handle)',
  'ZorvekaStatus ReadInt16(ZorvekaHandle handle)',
  'ZorvekaStatus ReadInt32(ZorvekaHandle handle)',
  'ZorvekaStatus ReadFloat(ZorvekaHandle handle)',
  'ZorvekaStatus ReadDoubleAsFloat(ZorvekaHandle handle)',
  'int32_t GetIntVal(void)',
  'float GetFloatVal(void)',
  'ZorvekaStatus WriteByte(ZorvekaHandle handle, int8_t value)',
  'ZorvekaStatus WriteInt16(ZorvekaHandle handle, int16_t value)',
  'ZorvekaStatus WriteInt32(ZorvekaHandle handle, int32_t value)',
  'ZorvekaStatus WriteFloat(ZorvekaHandle handle, float value)',
  'ZorvekaStatus WriteFloatAsDouble(ZorvekaHandle handle, float value)',
]) {
  const fn = lib.func(prototype);
  z[fn.info.name] = fn;
}

function fail(message) {
  process.stderr.write(message + '\n');
  process.exit(1);
}

if (process.argv[4] === '--why-open-failed') {
  const missing = z.OpenRead(dataPath);
  // koffi saves errno after each call of a native function.
  const error = koffi.errno();
  if (missing) fail(`${dataPath} exists`);
  console.log(`OpenRead(${dataPath}) failed: error ${error}`);
  process.exit(0);
}

function check(what, status) {
  if (status !== OK) fail(`${what} failed with status ${status}`);
}

// Three records: a tag byte, a 16-bit count, a 32-bit id, a single and a
// single stored as a double. JS numbers are doubles: Math.fround rounds where
// C's float arithmetic would.
const records = [0, 1, 2].map((i) => ({
  tag: 0xa0 + i,
  count: -1000 * (i + 1),
  id: 100000 * (i + 1) + i,
  single: Math.fround(1.5 * (i + 1)),
  widened: Math.fround(Math.fround(0.1) * (i + 1)),
}));

const out = z.OpenWrite(dataPath);
if (!out) fail(`cannot create ${dataPath}`);
for (const r of records) {
  // Pass the int8_t with the same low 8 bits: koffi leaves a number outside
  // the type's range undefined.
  check('WriteByte', z.WriteByte(out, (r.tag << 24) >> 24));
  check('WriteInt16', z.WriteInt16(out, r.count));
  check('WriteInt32', z.WriteInt32(out, r.id));
  check('WriteFloat', z.WriteFloat(out, r.single));
  check('WriteFloatAsDouble', z.WriteFloatAsDouble(out, r.widened));
}
if (z.Close(out) !== 0) fail('Close failed');

// %g and %.9g of C's printf, for the values printed here (no exponents).
const g = (value, digits) => String(Number(value.toPrecision(digits)));

const input = z.OpenRead(dataPath);
if (!input) fail(`cannot open ${dataPath}`);
let count = 0;
for (;;) {
  const status = z.ReadByte(input);
  if (status === END_OF_FILE) break;
  check('ReadByte', status);
  const read = { tag: z.GetIntVal() };
  check('ReadInt16', z.ReadInt16(input));
  read.count = z.GetIntVal();
  check('ReadInt32', z.ReadInt32(input));
  read.id = z.GetIntVal();
  check('ReadFloat', z.ReadFloat(input));
  read.single = z.GetFloatVal();
  check('ReadDoubleAsFloat', z.ReadDoubleAsFloat(input));
  read.widened = z.GetFloatVal();
  console.log(`record ${count}: byte=${read.tag} int16=${read.count} int32=${read.id} ` +
    `float=${g(read.single, 6)} double-as-float=${g(read.widened, 9)}`);
  const r = records[count];
  if (!r || Object.keys(r).some((key) => read[key] !== r[key])) {
    fail(`record ${count} read back differs from what was written`);
  }
  count += 1;
}
z.Close(input);
if (count !== records.length) fail(`read ${count} records, wrote ${records.length}`);

// The same file as Node itself reads little-endian values: 19 bytes a record.
const bytes = fs.readFileSync(dataPath);
if (bytes.length !== 19 * records.length) fail(`the file has ${bytes.length} bytes`);
records.forEach((r, i) => {
  const at = 19 * i;
  const native = {
    tag: bytes.readUInt8(at),
    count: bytes.readInt16LE(at + 1),
    id: bytes.readInt32LE(at + 3),
    single: bytes.readFloatLE(at + 7),
    widened: bytes.readDoubleLE(at + 11),
  };
  if (Object.keys(r).some((key) => native[key] !== r[key])) {
    fail(`record ${i} as Buffer reads it differs from what was written`);
  }
});
console.log(`Buffer.readInt32LE and friends read the same ${records.length} records`);
