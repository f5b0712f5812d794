# Loads ZORVEKA through FFI::Platypus, writes the demo's three mixed records,
# reads them back value by value and prints them as roundtrip_host.c does;
# then checks the file's bytes with unpack.
#
# usage: perl roundtrip_host.pl [library [data-file [--why-open-failed]]]
# With --why-open-failed, opens data-file (which must not exist) for reading
# and prints the OS error that OpenRead left ($!, which reads C's errno).
# The library is a name for dlopen (libZORVEKA.so.1, looked up on
# LD_LIBRARY_PATH and in the system folders) or a path.
use strict;
use warnings;
use FFI::Platypus 2.00;

use constant { OK => 0, END_OF_FILE => -2 };

my $library_path = $ARGV[0] // 'libZORVEKA.so.1';
my $data_path = $ARGV[1] // 'roundtrip.bin';

# The declarations of zorveka.h: an opaque (a pointer-sized integer, undef for
# NULL) for the handle, sint8/sint16 arguments, float (not double) for the
# single arguments and GetFloatVal's result; a string argument passes the
# Perl string's bytes, NUL-terminated.
my $ffi = FFI::Platypus->new(api => 2, lib => [$library_path]);
$ffi->type('opaque' => 'ZorvekaHandle');
$ffi->type('sint32' => 'ZorvekaStatus');
my %z;
for my $declaration (
  [OpenRead => ['string'] => 'ZorvekaHandle'],
  [OpenWrite => ['string'] => 'ZorvekaHandle'],
  [Close => ['ZorvekaHandle'] => 'sint32'],
  [ReadByte => ['ZorvekaHandle'] => 'ZorvekaStatus'],
  [ReadInt16 => ['ZorvekaHandle'] => 'ZorvekaStatus'],
  [ReadInt32 => ['ZorvekaHandle'] => 'ZorvekaStatus'],
  [ReadFloat => ['ZorvekaHandle'] => 'ZorvekaStatus'],
  [ReadDoubleAsFloat => ['ZorvekaHandle'] => 'ZorvekaStatus'],
  [GetIntVal => [] => 'sint32'],
  [GetFloatVal => [] => 'float'],
  [WriteByte => ['ZorvekaHandle', 'sint8'] => 'ZorvekaStatus'],
  [WriteInt16 => ['ZorvekaHandle', 'sint16'] => 'ZorvekaStatus'],
  [WriteInt32 => ['ZorvekaHandle', 'sint32'] => 'ZorvekaStatus'],
  [WriteFloat => ['ZorvekaHandle', 'float'] => 'ZorvekaStatus'],
  [WriteFloatAsDouble => ['ZorvekaHandle', 'float'] => 'ZorvekaStatus'],
) {
  $z{$declaration->[0]} = $ffi->function(@$declaration);
}

sub fail {
  print STDERR @_, "\n";
  exit 1;
}

sub check {
  my ($what, $status) = @_;
  fail("$what failed with status $status") unless $status == OK;
}

if (($ARGV[2] // '') eq '--why-open-failed') {
  my $missing = $z{OpenRead}->($data_path);
  # $! right after the call, before anything else can change errno.
  my ($error, $text) = ($! + 0, "$!");
  fail("$data_path exists") if defined $missing;
  print "OpenRead($data_path) failed: error $error ($text)\n";
  exit 0;
}

# Perl numbers are doubles: round through a C float where C's float
# arithmetic would, so the values are the ones the C host writes.
sub single { unpack 'f', pack 'f', $_[0] }

# A float's 32 bits, to compare values read back bit for bit.
sub bits { unpack 'L', pack 'f', $_[0] }

# Three records: a tag byte, a 16-bit count, a 32-bit id, a single and a
# single stored as a double.
my @records = map {
  { tag => 0xA0 + $_, count => -1000 * ($_ + 1), id => 100000 * ($_ + 1) + $_,
    single => single(1.5 * ($_ + 1)), widened => single(single(0.1) * ($_ + 1)) }
} 0 .. 2;

my $out = $z{OpenWrite}->($data_path);
fail("cannot create $data_path") unless defined $out;
for my $r (@records) {
  check(WriteByte => $z{WriteByte}->($out, $r->{tag} - 256));  # the int8_t with the same low 8 bits
  check(WriteInt16 => $z{WriteInt16}->($out, $r->{count}));
  check(WriteInt32 => $z{WriteInt32}->($out, $r->{id}));
  check(WriteFloat => $z{WriteFloat}->($out, $r->{single}));
  check(WriteFloatAsDouble => $z{WriteFloatAsDouble}->($out, $r->{widened}));
}
fail('Close failed') unless $z{Close}->($out) == 0;

my $in = $z{OpenRead}->($data_path);
fail("cannot open $data_path") unless defined $in;
my $count = 0;
for (;;) {
  my $status = $z{ReadByte}->($in);
  last if $status == END_OF_FILE;
  check(ReadByte => $status);
  my %read = (tag => $z{GetIntVal}->());
  check(ReadInt16 => $z{ReadInt16}->($in));
  $read{count} = $z{GetIntVal}->();
  check(ReadInt32 => $z{ReadInt32}->($in));
  $read{id} = $z{GetIntVal}->();
  check(ReadFloat => $z{ReadFloat}->($in));
  $read{single} = $z{GetFloatVal}->();
  check(ReadDoubleAsFloat => $z{ReadDoubleAsFloat}->($in));
  $read{widened} = $z{GetFloatVal}->();
  printf "record %d: byte=%d int16=%d int32=%d float=%g double-as-float=%.9g\n",
    $count, @read{qw(tag count id single widened)};
  my $r = $records[$count];
  if (!$r || grep { $read{$_} != $r->{$_} } qw(tag count id)
      or grep { bits($read{$_}) != bits($r->{$_}) } qw(single widened)) {
    fail("record $count read back differs from what was written");
  }
  ++$count;
}
$z{Close}->($in);
fail("read $count records, wrote " . @records) unless $count == @records;

# The same file as Perl itself reads little-endian values: C (uint8), s<
# (int16), l< (int32), f< (single), d< (double), 19 bytes a record.
open my $file, '<:raw', $data_path or fail("cannot read $data_path: $!");
my $bytes = do { local $/; <$file> };
close $file;
fail('the file has ' . length($bytes) . ' bytes') unless length($bytes) == 19 * @records;
my @values = unpack '(C s< l< f< d<)*', $bytes;
for my $i (0 .. $#records) {
  my ($tag, $int16, $id, $single, $widened) = @values[5 * $i .. 5 * $i + 4];
  my $r = $records[$i];
  if ($tag != $r->{tag} || $int16 != $r->{count} || $id != $r->{id}
      || bits($single) != bits($r->{single}) || $widened != $r->{widened}) {
    fail("record $i as unpack reads it differs from what was written");
  }
}
printf "unpack('(C s< l< f< d<)*') reads the same %d records\n", scalar @records;
