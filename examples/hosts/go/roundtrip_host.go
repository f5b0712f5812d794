// Calls ZORVEKA from Go through cgo, writes the demo's three mixed records,
// reads them back value by value and prints them as roundtrip_host.c does;
// then reads the file again with encoding/binary, and once more on several
// goroutines at once.
//
// usage: roundtrip_host [data-file [--why-open-failed]]
// With --why-open-failed, opens data-file (which must not exist) for reading
// and prints the OS error that OpenRead left (cgo's second result, errno).
// Built with cgo against zorveka.h and -lZORVEKA (CGO_CFLAGS=-I<include>,
// CGO_LDFLAGS=-L<folder of libZORVEKA.so>); the loader finds libZORVEKA.so.1
// on LD_LIBRARY_PATH or in the system folders.
package main

/*
#cgo LDFLAGS: -lZORVEKA
#include <stdlib.h>
#include "zorveka.h"
*/
import "C"

import (
	"bytes"
	"encoding/binary"
	"errors"
	"fmt"
	"io"
	"math"
	"os"
	"sync"
	"syscall"
	"unsafe"
)

// One record: a tag byte, a 16-bit count, a 32-bit id, a single and a single
// stored as a double.
type fields struct {
	Tag     int32
	Count   int32
	ID      int32
	Single  float32
	Widened float32
}

// The bits of the singles, so that records compare bit for bit.
func (f fields) bits() [5]uint32 {
	return [5]uint32{uint32(f.Tag), uint32(f.Count), uint32(f.ID), math.Float32bits(f.Single),
		math.Float32bits(f.Widened)}
}

// slots guards each read together with the getter of its value. The two value
// slots are process-wide, not per handle nor per thread: a read on another
// goroutine between the two calls replaces the value. Pinning the goroutine
// to its thread (runtime.LockOSThread) does not help.
var slots sync.Mutex

// statusError is a read or write that did not return ZORVEKA_OK.
type statusError struct {
	what   string
	status C.ZorvekaStatus
}

func (e statusError) Error() string { return fmt.Sprintf("%s failed with status %d", e.what, e.status) }

// firstError returns the first error that is not nil (Go 1.19 has no errors.Join).
func firstError(errs ...error) error {
	for _, err := range errs {
		if err != nil {
			return err
		}
	}
	return nil
}

func check(what string, status C.ZorvekaStatus) error {
	if status != C.ZORVEKA_OK {
		return statusError{what, status}
	}
	return nil
}

// readValue runs a read and fetches its value with get under slots.
func readValue[T any](what string, read func() C.ZorvekaStatus, get func() T) (T, error) {
	slots.Lock()
	defer slots.Unlock()
	if err := check(what, read()); err != nil {
		var zero T
		return zero, err
	}
	return get(), nil
}

func getInt() int32     { return int32(C.GetIntVal()) }
func getFloat() float32 { return float32(C.GetFloatVal()) }

// readRecord reads one record; io.EOF when the file ends before it.
func readRecord(h C.ZorvekaHandle) (fields, error) {
	var r fields
	var err error
	if r.Tag, err = readValue("ReadByte", func() C.ZorvekaStatus { return C.ReadByte(h) }, getInt); err != nil {
		if e, ok := err.(statusError); ok && e.status == C.ZORVEKA_END_OF_FILE {
			return r, io.EOF
		}
		return r, err
	}
	if r.Count, err = readValue("ReadInt16", func() C.ZorvekaStatus { return C.ReadInt16(h) }, getInt); err != nil {
		return r, err
	}
	if r.ID, err = readValue("ReadInt32", func() C.ZorvekaStatus { return C.ReadInt32(h) }, getInt); err != nil {
		return r, err
	}
	if r.Single, err = readValue("ReadFloat", func() C.ZorvekaStatus { return C.ReadFloat(h) }, getFloat); err != nil {
		return r, err
	}
	r.Widened, err = readValue("ReadDoubleAsFloat", func() C.ZorvekaStatus { return C.ReadDoubleAsFloat(h) },
		getFloat)
	return r, err
}

// open calls OpenRead or OpenWrite with the name as a NUL-terminated copy. A
// failed open's error wraps errno as a syscall.Errno: cgo's second result,
// which it takes from errno right after the call.
func open(name string, write bool) (C.ZorvekaHandle, error) {
	cname := C.CString(name)
	defer C.free(unsafe.Pointer(cname))
	var h C.ZorvekaHandle
	var errno error
	if write {
		h, errno = C.OpenWrite(cname)
	} else {
		h, errno = C.OpenRead(cname)
	}
	if h == nil {
		return nil, fmt.Errorf("cannot open %s: %w", name, errno)
	}
	return h, nil
}

func writeRecords(name string, records []fields) error {
	out, err := open(name, true)
	if err != nil {
		return err
	}
	for _, r := range records {
		// int8 of the tag keeps its low 8 bits (Go's conversions wrap).
		err = firstError(check("WriteByte", C.WriteByte(out, C.int8_t(int8(r.Tag)))),
			check("WriteInt16", C.WriteInt16(out, C.int16_t(r.Count))),
			check("WriteInt32", C.WriteInt32(out, C.int32_t(r.ID))),
			check("WriteFloat", C.WriteFloat(out, C.float(r.Single))),
			check("WriteFloatAsDouble", C.WriteFloatAsDouble(out, C.float(r.Widened))))
		if err != nil {
			C.Close(out)
			return err
		}
	}
	if C.Close(out) != 0 {
		return errors.New("Close failed")
	}
	return nil
}

// readRecords reads the file back to its end; print shows each record as
// the C host does.
func readRecords(name string, print bool) ([]fields, error) {
	in, err := open(name, false)
	if err != nil {
		return nil, err
	}
	defer C.Close(in)
	var read []fields
	for {
		r, err := readRecord(in)
		if err == io.EOF {
			return read, nil
		}
		if err != nil {
			return read, err
		}
		if print {
			fmt.Printf("record %d: byte=%d int16=%d int32=%d float=%g double-as-float=%.9g\n", len(read), r.Tag,
				r.Count, r.ID, float64(r.Single), float64(r.Widened))
		}
		read = append(read, r)
	}
}

func sameRecords(a, b []fields) bool {
	if len(a) != len(b) {
		return false
	}
	for i := range a {
		if a[i].bits() != b[i].bits() {
			return false
		}
	}
	return true
}

// The file as Go itself reads little-endian values: encoding/binary packs the
// struct's fields without padding, 19 bytes a record.
func checkWithEncodingBinary(name string, records []fields) error {
	data, err := os.ReadFile(name)
	if err != nil {
		return err
	}
	if len(data) != 19*len(records) {
		return fmt.Errorf("the file has %d bytes", len(data))
	}
	reader := bytes.NewReader(data)
	for i, r := range records {
		var raw struct {
			Tag     uint8
			Count   int16
			ID      int32
			Single  float32
			Widened float64
		}
		if err := binary.Read(reader, binary.LittleEndian, &raw); err != nil {
			return err
		}
		native := fields{int32(raw.Tag), int32(raw.Count), raw.ID, raw.Single, float32(raw.Widened)}
		if native.bits() != r.bits() || raw.Widened != float64(r.Widened) {
			return fmt.Errorf("record %d as encoding/binary reads it differs from what was written", i)
		}
	}
	return nil
}

// Reads the file on several goroutines at once, each on a handle of its own,
// the reads and getters paired under slots.
func readOnGoroutines(name string, records []fields, goroutines int) error {
	errs := make([]error, goroutines)
	var wg sync.WaitGroup
	for g := 0; g < goroutines; g++ {
		wg.Add(1)
		go func(g int) {
			defer wg.Done()
			for pass := 0; pass < 200 && errs[g] == nil; pass++ {
				read, err := readRecords(name, false)
				if err == nil && !sameRecords(read, records) {
					err = fmt.Errorf("goroutine %d read other records", g)
				}
				errs[g] = err
			}
		}(g)
	}
	wg.Wait()
	return firstError(errs...)
}

func run(name string) error {
	// Go's float32 arithmetic rounds each operation to a single, as C's does.
	var records []fields
	for i := int32(0); i < 3; i++ {
		records = append(records, fields{0xA0 + i, -1000 * (i + 1), 100000*(i+1) + i,
			1.5 * float32(i+1), float32(0.1) * float32(i+1)})
	}
	if err := writeRecords(name, records); err != nil {
		return err
	}
	read, err := readRecords(name, true)
	if err != nil {
		return err
	}
	if !sameRecords(read, records) {
		return errors.New("the records read back differ from those written")
	}
	if err := checkWithEncodingBinary(name, records); err != nil {
		return err
	}
	fmt.Printf("encoding/binary in little-endian order reads the same %d records\n", len(records))
	const goroutines = 4
	if err := readOnGoroutines(name, records, goroutines); err != nil {
		return err
	}
	fmt.Printf("%d goroutines read the same %d records, each read and its getter under one lock\n",
		goroutines, len(records))
	return nil
}

func main() {
	name := "roundtrip.bin"
	if len(os.Args) > 1 {
		name = os.Args[1]
	}
	if len(os.Args) > 2 && os.Args[2] == "--why-open-failed" {
		_, err := open(name, false)
		var errno syscall.Errno
		if !errors.As(err, &errno) {
			fmt.Fprintf(os.Stderr, "OpenRead(%s) gave no errno: %v\n", name, err)
			os.Exit(1)
		}
		fmt.Printf("OpenRead(%s) failed: error %d (%v)\n", name, int(errno), errno)
		return
	}
	if err := run(name); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
