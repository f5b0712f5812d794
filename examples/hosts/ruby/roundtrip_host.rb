# Loads ZORVEKA through Fiddle (Ruby's standard library), writes the demo's
# three mixed records, reads them back value by value and prints them as
# roundtrip_host.c does; then checks the file's bytes with String#unpack.
#
# usage: ruby roundtrip_host.rb [library [data-file [--why-open-failed]]]
# With --why-open-failed, opens data-file (which must not exist) for reading
# and prints the OS error that OpenRead left (Fiddle.last_error).
# The library is a name for dlopen (libZORVEKA.so.1, looked up on
# LD_LIBRARY_PATH and in the system folders) or a path.
require 'fiddle'
require 'fiddle/import'

library_path = ARGV[0] || 'libZORVEKA.so.1'
data_path = ARGV[1] || 'roundtrip.bin'

# The declarations of zorveka.h: a void* for the pointer-sized handle,
# int8_t/int16_t arguments, float (not double) for the single arguments and
# GetFloatVal's result. Fiddle converts a Ruby String to a char* to its
# bytes, NUL-terminated.
module Zorveka
  extend Fiddle::Importer

  OK = 0
  END_OF_FILE = -2

  def self.load(library)
    dlload library
    typealias 'ZorvekaHandle', 'void*'
    typealias 'ZorvekaStatus', 'int32_t'
    extern 'ZorvekaHandle OpenRead(const char* fileName)'
    extern 'ZorvekaHandle OpenWrite(const char* fileName)'
    extern 'int32_t Close(ZorvekaHandle handle)'
    extern 'ZorvekaStatus ReadByte(ZorvekaHandle handle)'
    extern 'ZorvekaStatus ReadInt16(ZorvekaHandle handle)'
    extern 'ZorvekaStatus ReadInt32(ZorvekaHandle handle)'
    extern 'ZorvekaStatus ReadFloat(ZorvekaHandle handle)'
    extern 'ZorvekaStatus ReadDoubleAsFloat(ZorvekaHandle handle)'
    extern 'int32_t GetIntVal(void)'
    extern 'float GetFloatVal(void)'
    extern 'ZorvekaStatus WriteByte(ZorvekaHandle handle, int8_t value)'
    extern 'ZorvekaStatus WriteInt16(ZorvekaHandle handle, int16_t value)'
    extern 'ZorvekaStatus WriteInt32(ZorvekaHandle handle, int32_t value)'
    extern 'ZorvekaStatus WriteFloat(ZorvekaHandle handle, float value)'
    extern 'ZorvekaStatus WriteFloatAsDouble(ZorvekaHandle handle, float value)'
  end
end

def fail(message)
  warn message
  exit 1
end

def check(what, status)
  fail "#{what} failed with status #{status}" unless status == Zorveka::OK
end

# Ruby's Float is a double: round through a C float where C's float arithmetic
# would, so the values are the ones the C host writes.
def single(value)
  [value].pack('f').unpack1('f')
end

# A float's 32 bits, to compare values read back bit for bit.
def bits(value)
  [value].pack('f').unpack1('L')
end

# One record: a tag byte, a 16-bit count, a 32-bit id, a single and a single
# stored as a double.
Fields = Struct.new(:tag, :count, :id, :single, :widened)

Zorveka.load(library_path)
if ARGV[2] == '--why-open-failed'
  missing = Zorveka.OpenRead(data_path)
  # Fiddle keeps errno of its last call on this thread.
  error = Fiddle.last_error
  fail "#{data_path} exists" unless missing.null?
  puts "OpenRead(#{data_path}) failed: error #{error} (#{SystemCallError.new(nil, error).message})"
  exit 0
end
records = (0..2).map do |i|
  Fields.new(0xA0 + i, -1000 * (i + 1), 100_000 * (i + 1) + i, single(1.5 * (i + 1)),
             single(single(0.1) * (i + 1)))
end

out = Zorveka.OpenWrite(data_path)
fail "cannot create #{data_path}" if out.null?
records.each do |r|
  check 'WriteByte', Zorveka.WriteByte(out, r.tag - 256) # the int8_t with the same low 8 bits
  check 'WriteInt16', Zorveka.WriteInt16(out, r.count)
  check 'WriteInt32', Zorveka.WriteInt32(out, r.id)
  check 'WriteFloat', Zorveka.WriteFloat(out, r.single)
  check 'WriteFloatAsDouble', Zorveka.WriteFloatAsDouble(out, r.widened)
end
fail 'Close failed' unless Zorveka.Close(out).zero?

input = Zorveka.OpenRead(data_path)
fail "cannot open #{data_path}" if input.null?
count = 0
loop do
  status = Zorveka.ReadByte(input)
  break if status == Zorveka::END_OF_FILE

  check 'ReadByte', status
  tag = Zorveka.GetIntVal
  check 'ReadInt16', Zorveka.ReadInt16(input)
  int16 = Zorveka.GetIntVal
  check 'ReadInt32', Zorveka.ReadInt32(input)
  id = Zorveka.GetIntVal
  check 'ReadFloat', Zorveka.ReadFloat(input)
  value = Zorveka.GetFloatVal
  check 'ReadDoubleAsFloat', Zorveka.ReadDoubleAsFloat(input)
  widened = Zorveka.GetFloatVal
  puts format('record %d: byte=%d int16=%d int32=%d float=%g double-as-float=%.9g',
              count, tag, int16, id, value, widened)
  r = records[count]
  unless r && [tag, int16, id, bits(value), bits(widened)] ==
                [r.tag, r.count, r.id, bits(r.single), bits(r.widened)]
    fail "record #{count} read back differs from what was written"
  end
  count += 1
end
Zorveka.Close(input)
fail "read #{count} records, wrote #{records.size}" unless count == records.size

# The same file as Ruby itself reads little-endian values: C (uint8), s<
# (int16), l< (int32), e (single), E (double), 19 bytes a record.
bytes = File.binread(data_path)
fail "the file has #{bytes.bytesize} bytes" unless bytes.bytesize == 19 * records.size
bytes.unpack('Cs<l<eE' * records.size).each_slice(5).with_index do |(tag, int16, id, value, widened), i|
  r = records[i]
  unless [tag, int16, id, bits(value), widened] == [r.tag, r.count, r.id, bits(r.single), r.widened]
    fail "record #{i} as String#unpack reads it differs from what was written"
  end
end
puts "String#unpack('Cs<l<eE') reads the same #{records.size} records"
