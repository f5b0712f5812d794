! Calls ZORVEKA from Fortran through iso_c_binding, writes the demo's three
! mixed records, reads them back value by value and prints them as
! roundtrip_host.c does; then reads the file again with Fortran's own stream
! access.
!
! usage: roundtrip_host [data-file [--why-open-failed]]
! With --why-open-failed, opens data-file (which must not exist) for reading
! and prints the OS error that OpenRead left: Fortran has no errno, so it
! reads C's through glibc's __errno_location.
! Linked with -lZORVEKA: the loader finds libZORVEKA.so.1 on LD_LIBRARY_PATH
! or in the system folders.

! The declarations of zorveka.h: bind(C, name=...) with the exported names; a
! type(c_ptr) handle; every scalar argument with the value attribute (without
! it Fortran passes an address); c_int8_t, c_int16_t, c_int32_t and c_float
! kinds, so a single travels as a single; the file name as an array of
! c_char, which the caller ends with c_null_char.
module zorveka
  use, intrinsic :: iso_c_binding, only: c_char, c_float, c_int8_t, c_int16_t, c_int32_t, c_ptr
  implicit none
  private :: c_char, c_float, c_int8_t, c_int16_t, c_int32_t, c_ptr

  integer(c_int32_t), parameter :: zorveka_ok = 0
  integer(c_int32_t), parameter :: zorveka_end_of_file = -2

  interface
    function open_read(file_name) bind(C, name='OpenRead') result(handle)
      import :: c_char, c_ptr
      character(kind=c_char), dimension(*), intent(in) :: file_name
      type(c_ptr) :: handle
    end function open_read

    function open_write(file_name) bind(C, name='OpenWrite') result(handle)
      import :: c_char, c_ptr
      character(kind=c_char), dimension(*), intent(in) :: file_name
      type(c_ptr) :: handle
    end function open_write

    function close_stream(handle) bind(C, name='Close') result(result_code)
      import :: c_int32_t, c_ptr
      type(c_ptr), value :: handle
      integer(c_int32_t) :: result_code
    end function close_stream

    function read_byte(handle) bind(C, name='ReadByte') result(status)
      import :: c_int32_t, c_ptr
      type(c_ptr), value :: handle
      integer(c_int32_t) :: status
    end function read_byte

    function read_int16(handle) bind(C, name='ReadInt16') result(status)
      import :: c_int32_t, c_ptr
      type(c_ptr), value :: handle
      integer(c_int32_t) :: status
    end function read_int16

    function read_int32(handle) bind(C, name='ReadInt32') result(status)
      import :: c_int32_t, c_ptr
      type(c_ptr), value :: handle
      integer(c_int32_t) :: status
    end function read_int32

    function read_float(handle) bind(C, name='ReadFloat') result(status)
      import :: c_int32_t, c_ptr
      type(c_ptr), value :: handle
      integer(c_int32_t) :: status
    end function read_float

    function read_double_as_float(handle) bind(C, name='ReadDoubleAsFloat') result(status)
      import :: c_int32_t, c_ptr
      type(c_ptr), value :: handle
      integer(c_int32_t) :: status
    end function read_double_as_float

    function get_int_val() bind(C, name='GetIntVal') result(value)
      import :: c_int32_t
      integer(c_int32_t) :: value
    end function get_int_val

    function get_float_val() bind(C, name='GetFloatVal') result(value)
      import :: c_float
      real(c_float) :: value
    end function get_float_val

    function write_byte(handle, value) bind(C, name='WriteByte') result(status)
      import :: c_int8_t, c_int32_t, c_ptr
      type(c_ptr), value :: handle
      integer(c_int8_t), value :: value
      integer(c_int32_t) :: status
    end function write_byte

    function write_int16(handle, value) bind(C, name='WriteInt16') result(status)
      import :: c_int16_t, c_int32_t, c_ptr
      type(c_ptr), value :: handle
      integer(c_int16_t), value :: value
      integer(c_int32_t) :: status
    end function write_int16

    function write_int32(handle, value) bind(C, name='WriteInt32') result(status)
      import :: c_int32_t, c_ptr
      type(c_ptr), value :: handle
      integer(c_int32_t), value :: value
      integer(c_int32_t) :: status
    end function write_int32

    function write_float(handle, value) bind(C, name='WriteFloat') result(status)
      import :: c_float, c_int32_t, c_ptr
      type(c_ptr), value :: handle
      real(c_float), value :: value
      integer(c_int32_t) :: status
    end function write_float

    function write_float_as_double(handle, value) bind(C, name='WriteFloatAsDouble') result(status)
      import :: c_float, c_int32_t, c_ptr
      type(c_ptr), value :: handle
      real(c_float), value :: value
      integer(c_int32_t) :: status
    end function write_float_as_double
  end interface

  ! C's errno of the calling thread, where glibc keeps it (Linux only; the C
  ! macro errno expands to *__errno_location()).
  interface
    function errno_location() bind(C, name='__errno_location') result(address)
      import :: c_ptr
      type(c_ptr) :: address
    end function errno_location
  end interface
end module zorveka

program roundtrip_host
  use, intrinsic :: iso_c_binding, only: c_associated, c_double, c_f_pointer, c_float, c_int, c_int8_t, &
      c_int16_t, c_int32_t, c_int64_t, c_null_char, c_ptr
  use, intrinsic :: iso_fortran_env, only: error_unit
  use zorveka
  implicit none

  ! One record: a tag byte, a 16-bit count, a 32-bit id, a single and a single
  ! stored as a double.
  type :: fields
    integer(c_int32_t) :: tag, count, id
    real(c_float) :: single, widened
  end type fields

  integer, parameter :: record_count = 3, record_bytes = 1 + 2 + 4 + 4 + 8
  type(fields) :: records(record_count), read_back
  character(len=4096) :: data_path, mode
  integer(c_int), pointer :: errno
  type(c_ptr) :: out, in
  integer(c_int32_t) :: status
  integer :: i, count, unit, file_size, io_status
  integer(c_int8_t) :: file_tag
  integer(c_int16_t) :: file_count
  integer(c_int32_t) :: file_id
  real(c_float) :: file_single
  real(c_double) :: file_widened

  data_path = 'roundtrip.bin'
  if (command_argument_count() >= 1) call get_command_argument(1, data_path)
  if (command_argument_count() >= 2) then
    call get_command_argument(2, mode)
    if (mode == '--why-open-failed') then
      in = open_read(trim(data_path) // c_null_char)
      ! errno right after the call, before any I/O of the Fortran run time.
      call c_f_pointer(errno_location(), errno)
      status = errno
      if (c_associated(in)) call fail(trim(data_path) // ' exists')
      print '(a, i0)', 'OpenRead(' // trim(data_path) // ') failed: error ', status
      stop
    end if
  end if

  ! Single-precision arithmetic, as the C host's.
  do i = 0, record_count - 1
    records(i + 1) = fields(160 + i, -1000 * (i + 1), 100000 * (i + 1) + i, &
        1.5_c_float * real(i + 1, c_float), 0.1_c_float * real(i + 1, c_float))
  end do

  ! A Fortran string has no terminating NUL: append one to every file name.
  out = open_write(trim(data_path) // c_null_char)
  if (.not. c_associated(out)) call fail('cannot create ' // trim(data_path))
  do i = 1, record_count
    ! The int8_t with the same low 8 bits as the tag.
    call check('WriteByte', write_byte(out, int(records(i)%tag - 256, c_int8_t)))
    call check('WriteInt16', write_int16(out, int(records(i)%count, c_int16_t)))
    call check('WriteInt32', write_int32(out, records(i)%id))
    call check('WriteFloat', write_float(out, records(i)%single))
    call check('WriteFloatAsDouble', write_float_as_double(out, records(i)%widened))
  end do
  if (close_stream(out) /= 0) call fail('Close failed')

  in = open_read(trim(data_path) // c_null_char)
  if (.not. c_associated(in)) call fail('cannot open ' // trim(data_path))
  count = 0
  do
    status = read_byte(in)
    if (status == zorveka_end_of_file) exit
    call check('ReadByte', status)
    read_back%tag = get_int_val()
    call check('ReadInt16', read_int16(in))
    read_back%count = get_int_val()
    call check('ReadInt32', read_int32(in))
    read_back%id = get_int_val()
    call check('ReadFloat', read_float(in))
    read_back%single = get_float_val()
    call check('ReadDoubleAsFloat', read_double_as_float(in))
    read_back%widened = get_float_val()
    write(*, '(a,i0,a,i0,a,i0,a,i0,a,a,a,a)') 'record ', count, ': byte=', read_back%tag, &
        ' int16=', read_back%count, ' int32=', read_back%id, ' float=', g(read_back%single, 6), &
        ' double-as-float=', g(read_back%widened, 9)
    if (count >= record_count) call fail('more records read back than written')
    if (.not. same(read_back, records(count + 1))) call fail('a record read back differs from what was written')
    count = count + 1
  end do
  status = close_stream(in)
  if (count /= record_count) call fail('fewer records read back than written')

  ! The same file as Fortran itself reads it: unformatted stream access, in
  ! little-endian order (gfortran's convert=; the machine's own order without it).
  open(newunit=unit, file=trim(data_path), access='stream', form='unformatted', status='old', &
      action='read', convert='little_endian', iostat=io_status)
  if (io_status /= 0) call fail('cannot read ' // trim(data_path))
  inquire(unit=unit, size=file_size)
  if (file_size /= record_bytes * record_count) call fail('the file has another size than 57 bytes')
  do i = 1, record_count
    read(unit) file_tag, file_count, file_id, file_single, file_widened
    read_back = fields(iand(int(file_tag, c_int32_t), 255), file_count, file_id, file_single, &
        real(file_widened, c_float))
    if (.not. same(read_back, records(i)) .or. &
        transfer(file_widened, 0_c_int64_t) /= transfer(real(records(i)%widened, c_double), 0_c_int64_t)) then
      call fail('a record as stream access reads it differs from what was written')
    end if
  end do
  close(unit)
  write(*, '(a,i0,a)') "open(access='stream') reads the same ", record_count, ' records'

contains

  subroutine fail(message)
    character(len=*), intent(in) :: message
    write(error_unit, '(a)') message
    stop 1
  end subroutine fail

  subroutine check(what, status)
    character(len=*), intent(in) :: what
    integer(c_int32_t), intent(in) :: status
    character(len=12) :: number
    if (status /= zorveka_ok) then
      write(number, '(i0)') status
      call fail(what // ' failed with status ' // trim(number))
    end if
  end subroutine check

  ! Equal fields, the singles compared bit for bit.
  logical function same(a, b)
    type(fields), intent(in) :: a, b
    same = a%tag == b%tag .and. a%count == b%count .and. a%id == b%id .and. &
        transfer(a%single, 0_c_int32_t) == transfer(b%single, 0_c_int32_t) .and. &
        transfer(a%widened, 0_c_int32_t) == transfer(b%widened, 0_c_int32_t)
  end function same

  ! C's %.<digits>g for the values printed here (no exponents): the exponent
  ! after rounding to DIGITS significant digits, then as many decimals as
  ! leave DIGITS digits, trailing zeros removed.
  function g(value, digits) result(text)
    real(c_float), intent(in) :: value
    integer, intent(in) :: digits
    character(:), allocatable :: text
    character(len=64) :: buffer, format_text
    integer :: exponent

    write(format_text, '(a,i0,a,i0,a)') '(es', digits + 10, '.', digits - 1, 'e3)'
    write(buffer, format_text) value
    read(buffer(index(buffer, 'E') + 1:), *) exponent
    write(format_text, '(a,i0,a)') '(f64.', max(0, digits - 1 - exponent), ')'
    write(buffer, format_text) value
    text = trim(adjustl(buffer))
    if (index(text, '.') > 0) then
      do while (text(len(text):) == '0')
        text = text(:len(text) - 1)
      end do
      if (text(len(text):) == '.') text = text(:len(text) - 1)
    end if
  end function g
end program roundtrip_host
