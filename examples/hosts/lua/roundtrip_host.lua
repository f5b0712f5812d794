-- Loads ZORVEKA through LuaJIT's FFI, writes the demo's three mixed records,
-- reads them back value by value and prints them as roundtrip_host.c does.
--
-- usage: luajit roundtrip_host.lua [library-path [data-file [--why-open-failed]]]
-- With --why-open-failed, opens data-file (which must not exist) for reading
-- and prints the OS error that OpenRead left (ffi.errno()).
local ffi = require("ffi")

-- The declarations of zorveka.h as they are: the FFI then passes a
-- pointer-sized handle, narrows int8_t/int16_t arguments and takes the float
-- result of GetFloatVal from the right register.
ffi.cdef [[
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
]]

local OK, END_OF_FILE = 0, -2

local library_path = arg[1] or "libZORVEKA.so.1"
local data_path = arg[2] or "roundtrip.bin"
local z = ffi.load(library_path)

local function fail(...)
  io.stderr:write(...)
  io.stderr:write("\n")
  os.exit(1)
end

local function check(what, status)
  if status ~= OK then fail(what, " failed with status ", status) end
end

if arg[3] == "--why-open-failed" then
  local missing = z.OpenRead(data_path)
  -- ffi.errno() right after the call, before anything else can change errno.
  local error = ffi.errno()
  if missing ~= nil then fail(data_path, " exists") end
  print(string.format("OpenRead(%s) failed: error %d", data_path, error))
  os.exit(0)
end

-- Lua numbers are doubles: round through a C float where C's float arithmetic
-- would, so the values are the ones the C host writes.
local function single(value)
  return tonumber(ffi.new("float", value))
end

-- Three records: a tag byte, a 16-bit count, a 32-bit id, a single and a
-- single stored as a double.
local expected = {}
for i = 0, 2 do
  expected[i + 1] = {
    tag = 0xA0 + i,
    count = -1000 * (i + 1),
    id = 100000 * (i + 1) + i,
    single = single(1.5 * (i + 1)),
    widened = single(single(0.1) * (i + 1)),
  }
end

local out = z.OpenWrite(data_path)
if out == nil then fail("cannot create ", data_path) end
for _, r in ipairs(expected) do
  check("WriteByte", z.WriteByte(out, r.tag - 256))  -- the int8_t with the same low 8 bits
  check("WriteInt16", z.WriteInt16(out, r.count))
  check("WriteInt32", z.WriteInt32(out, r.id))
  check("WriteFloat", z.WriteFloat(out, r.single))
  check("WriteFloatAsDouble", z.WriteFloatAsDouble(out, r.widened))
end
if z.Close(out) ~= 0 then fail("Close failed") end

local input = z.OpenRead(data_path)
if input == nil then fail("cannot open ", data_path) end
local records = 0
while true do
  local status = z.ReadByte(input)
  if status == END_OF_FILE then break end
  check("ReadByte", status)
  local tag = z.GetIntVal()
  check("ReadInt16", z.ReadInt16(input))
  local count = z.GetIntVal()
  check("ReadInt32", z.ReadInt32(input))
  local id = z.GetIntVal()
  check("ReadFloat", z.ReadFloat(input))
  local value = z.GetFloatVal()
  check("ReadDoubleAsFloat", z.ReadDoubleAsFloat(input))
  local widened = z.GetFloatVal()
  print(string.format("record %d: byte=%d int16=%d int32=%d float=%g double-as-float=%.9g",
    records, tag, count, id, value, widened))
  local r = expected[records + 1]
  if not r or tag ~= r.tag or count ~= r.count or id ~= r.id or value ~= r.single
      or widened ~= r.widened then
    fail("record ", records, " read back differs from what was written")
  end
  records = records + 1
end
z.Close(input)
os.exit(records == 3 and 0 or 1)
