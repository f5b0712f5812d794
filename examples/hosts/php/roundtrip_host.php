<?php
// Loads ZORVEKA through PHP's FFI extension, writes the demo's three mixed
// records, reads them back value by value and prints them as roundtrip_host.c
// does; then checks the file's bytes with unpack.
//
// usage: php roundtrip_host.php [library [data-file [--why-open-failed]]]
// With --why-open-failed, opens data-file (which must not exist) for reading
// and prints the OS error that OpenRead left: PHP's FFI keeps no errno, so it
// reads C's through glibc's __errno_location.
// The library is a name for dlopen (libZORVEKA.so.1, looked up on
// LD_LIBRARY_PATH and in the system folders) or a path. The command-line
// PHP allows FFI under the default ffi.enable=preload; elsewhere pass
// -d ffi.enable=1.
declare(strict_types=1);

const OK = 0;
const END_OF_FILE = -2;

$libraryPath = $argv[1] ?? 'libZORVEKA.so.1';
$dataPath = $argv[2] ?? 'roundtrip.bin';

// The declarations of zorveka.h as they are (FFI::cdef takes no
// preprocessor lines): a pointer-sized handle, int8_t/int16_t arguments, the
// float result of GetFloatVal, and the file name as the PHP string's bytes.
$z = FFI::cdef(<<<'C'
typedef struct ZorvekaStream* ZorvekaHandle;
typedef int32_t ZorvekaStatus;
ZorvekaHandle OpenRead(const char* fileName);
ZorvekaHandle OpenWrite(const char* fileName);
int32_t Close(ZorvekaHandle handle);
ZorvekaStatus ReadByte(ZorvekaHandle handle);
ZorvekaStatus ReadInt16(ZorvekaHandle handle);
ZorvekaStatus ReadInt32(ZorvekaHandle handle);
ZorvekaStatus ReadFloat(ZorvekaHandle handle);
ZorvekaStatus ReadDoubleAsFloat(ZorvekaHandle handle);
int32_t GetIntVal(void);
float GetFloatVal(void);
ZorvekaStatus WriteByte(ZorvekaHandle handle, int8_t value);
ZorvekaStatus WriteInt16(ZorvekaHandle handle, int16_t value);
ZorvekaStatus WriteInt32(ZorvekaHandle handle, int32_t value);
ZorvekaStatus WriteFloat(ZorvekaHandle handle, float value);
ZorvekaStatus WriteFloatAsDouble(ZorvekaHandle handle, float value);
C, $libraryPath);

function fail(string $message): never {
    fwrite(STDERR, $message . "\n");
    exit(1);
}

function check(string $what, int $status): void {
    if ($status !== OK) {
        fail("$what failed with status $status");
    }
}

if (($argv[3] ?? '') === '--why-open-failed') {
    // C's errno of this thread, where glibc keeps it (Linux only): nothing
    // between the two calls may change it.
    $libc = FFI::cdef('int* __errno_location(void);', 'libc.so.6');
    $missing = $z->OpenRead($dataPath);
    $error = $libc->__errno_location()[0];
    if ($missing !== null) {
        fail("$dataPath exists");
    }
    printf("OpenRead(%s) failed: error %d (%s)\n", $dataPath, $error, posix_strerror($error));
    exit(0);
}

// PHP's float is a double: round through a C float where C's float
// arithmetic would, so the values are the ones the C host writes.
function single(float $value): float {
    return unpack('g', pack('g', $value))[1];
}

// A float's 32 bits, to compare values read back bit for bit.
function bits(float $value): int {
    return unpack('V', pack('g', $value))[1];
}

// Three records: a tag byte, a 16-bit count, a 32-bit id, a single and a
// single stored as a double.
$records = [];
for ($i = 0; $i < 3; ++$i) {
    $records[] = ['tag' => 0xA0 + $i, 'count' => -1000 * ($i + 1), 'id' => 100000 * ($i + 1) + $i,
        'single' => single(1.5 * ($i + 1)), 'widened' => single(single(0.1) * ($i + 1))];
}

$out = $z->OpenWrite($dataPath);
if ($out === null) {  // FFI returns a NULL pointer as null, not as a CData
    fail("cannot create $dataPath");
}
foreach ($records as $r) {
    check('WriteByte', $z->WriteByte($out, $r['tag'] - 256));  // the int8_t with the same low 8 bits
    check('WriteInt16', $z->WriteInt16($out, $r['count']));
    check('WriteInt32', $z->WriteInt32($out, $r['id']));
    check('WriteFloat', $z->WriteFloat($out, $r['single']));
    check('WriteFloatAsDouble', $z->WriteFloatAsDouble($out, $r['widened']));
}
if ($z->Close($out) !== 0) {
    fail('Close failed');
}

$in = $z->OpenRead($dataPath);
if ($in === null) {
    fail("cannot open $dataPath");
}
$count = 0;
for (;;) {
    $status = $z->ReadByte($in);
    if ($status === END_OF_FILE) {
        break;
    }
    check('ReadByte', $status);
    $read = ['tag' => $z->GetIntVal()];
    check('ReadInt16', $z->ReadInt16($in));
    $read['count'] = $z->GetIntVal();
    check('ReadInt32', $z->ReadInt32($in));
    $read['id'] = $z->GetIntVal();
    check('ReadFloat', $z->ReadFloat($in));
    $read['single'] = $z->GetFloatVal();
    check('ReadDoubleAsFloat', $z->ReadDoubleAsFloat($in));
    $read['widened'] = $z->GetFloatVal();
    printf("record %d: byte=%d int16=%d int32=%d float=%g double-as-float=%.9g\n", $count, $read['tag'],
        $read['count'], $read['id'], $read['single'], $read['widened']);
    $r = $records[$count] ?? null;
    if ($r === null || [$read['tag'], $read['count'], $read['id'], bits($read['single']), bits($read['widened'])]
            !== [$r['tag'], $r['count'], $r['id'], bits($r['single']), bits($r['widened'])]) {
        fail("record $count read back differs from what was written");
    }
    ++$count;
}
$z->Close($in);
if ($count !== count($records)) {
    fail("read $count records, wrote " . count($records));
}

// The same file as PHP itself reads little-endian values: C (uint8), v (uint16,
// sign applied here: unpack has no signed little-endian 16- or 32-bit code), V
// (uint32), g (single), e (double), 19 bytes a record.
$bytes = file_get_contents($dataPath);
if (strlen($bytes) !== 19 * count($records)) {
    fail('the file has ' . strlen($bytes) . ' bytes');
}
foreach ($records as $i => $r) {
    $native = unpack('Ctag/vcount/Vid/gsingle/ewidened', $bytes, 19 * $i);
    $native['count'] -= $native['count'] >= 0x8000 ? 0x10000 : 0;
    $native['id'] -= $native['id'] >= 0x80000000 ? 0x100000000 : 0;
    if ([$native['tag'], $native['count'], $native['id'], bits($native['single']), $native['widened']]
            !== [$r['tag'], $r['count'], $r['id'], bits($r['single']), $r['widened']]) {
        fail("record $i as unpack reads it differs from what was written");
    }
}
printf("unpack('Ctag/vcount/Vid/gsingle/ewidened') reads the same %d records\n", count($records));
