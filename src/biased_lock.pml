/* The handshake of a biased stream lock (biased_lock.h), for the Spin model
 * checker: one stream, its owner (thread 0), and one other thread (thread 1)
 * that transfers, closes, unloads or forks, twice, in any order. Each
 * thread's plain stores go through a store buffer of its own:
 *   default  x86-TSO: a buffer commits its oldest store first; a locked
 *            instruction (the StreamLock's compare-exchange and exchange)
 *            first waits for its thread's buffer to empty;
 *   -DWEAK   as well, a plain store may commit before earlier stores to
 *            other words (as on arm64); a release store commits only after
 *            every earlier store of its thread.
 *   -DARM    as WEAK, and a load may be satisfied early, out of program
 *            order (a load passing earlier loads and earlier stores): at
 *            any of its thread's earlier steps, back to its last acquire
 *            load, locked instruction or barrier, the thread may take a
 *            snapshot of a word, which a later plain load of that word may
 *            return instead of the word's value at that load. An acquire
 *            load reads at its place and drops every snapshot, as ARMv8's
 *            load-acquire keeps every later access after it; a release
 *            store waits for the thread's earlier stores (above), and a
 *            later load does not wait for it.
 * Loads read the thread's own newest buffered store to the word, else
 * memory. os::process_barrier() empties the caller's buffer and then waits
 * for a moment when the owner's is empty: the point at which the kernel
 * makes the owner's thread run a full barrier (membarrier, the page flush,
 * or the handler of the signal that the owner answers: the same point P for
 * the owner, os_barrier_posix.cpp). Each thread's snapshots are dropped at
 * that point too: a load after P in program order is satisfied after P.
 *
 * What the model leaves out, and why the code is safe there:
 * - Multi-copy atomicity: memory is one array, so a store reaches every
 *   other thread at once. ARMv8 is other-multi-copy-atomic (a store is seen
 *   by all other processors at the same moment), which is this model; only
 *   non-multi-copy-atomic processors (POWER, ARMv7) could show a store to
 *   one thread before another, and the library is built for neither. With
 *   two threads there is no third observer to tell anyway.
 * - A later store passing an earlier load: each store of the protocol
 *   that follows a plain load depends on it (the copy's slot on the cursor,
 *   every store of the plain path on the gate check, by control), and ARM
 *   makes no store visible before the loads it depends on; the release
 *   stores wait for every earlier load and store.
 * - More than two threads, more than one stream, and the StreamLock's own
 *   memory order (its compare-exchange and exchange are locked: full
 *   barriers here).
 *
 * Checked: mutual exclusion (assertions: the owner's copy never overlaps
 * another thread's hold of the stream; every value accepted is in the
 * buffer exactly once, nothing written into a closed stream), and no lost
 * wake-up (Spin's invalid end states: a thread asleep on the StreamLock or
 * waiting for "outside" when nothing will ever change it).
 *
 * The protocol as the code has it holds under both models. Each planted
 * variant must give a counter-example (tests/lock_model.sh runs them all):
 *   -DGATE_BEFORE_INSIDE  the owner loads the gate before it stores inside_
 *   -DNO_BARRIER          the revoker skips os::process_barrier()
 *   -DRELAXED_LEAVE       the owner's leave is a plain store (WEAK only:
 *                         on x86 it is the same instruction)
 *   -DLEAVE_BEFORE_COPY   the owner leaves before its copy
 *   -DFORGET_BEFORE_MODE  close forgets the owner before it sets the mode
 *                         to none (close_stores below)
 *   -DUNLOCK_WAKES_NOBODY the StreamLock's unlock wakes no sleeper: the
 *                         lost wake-up the end-state check must see
 *   -DINSIDE_RELAXED      the revoker's wait loads inside_ without acquire:
 *                         only -DARM shows it (loads out of order)
 * Two more, which hold even under -DARM, and why:
 *   -DGATE_RELAXED        the owner's gate load without acquire
 *   -DCOPY_BEFORE_GATE    the owner's copy loads the cursor before the gate
 *   While the owner may enter, no other thread writes the stream: every
 *   other writer revokes first, with a barrier, and the owner claimed the
 *   stream under the StreamLock after the open that set it up. So the copy
 *   reads nothing that an early load could see stale. The acquire stays:
 *   it costs the owner nothing on x86 and keeps that from resting on the
 *   rest of the protocol.
 * -DOTHER_OPS=n limits what thread 1 does to its first n operations.
 */

#ifdef ARM
#ifndef WEAK
#define WEAK
#endif
#endif

#define OWNER 0
#define OTHER 1

/* Words of memory. */
#define INSIDE 0   /* BiasedLock::inside_ */
#define GATE 1     /* BiasedLock::gate_: the mode byte above the "asked" bit */
#define OWNERW 2   /* BiasedLock::owner_ */
#define CURSOR 3   /* Stream::cursor, as an index into the buffer */
#define SLOT 4     /* Stream::buffer: NSLOTS values */
#define NSLOTS 4
#define NWORDS 8

/* Values of owner_ (biased_lock.h: kNobody, kShared, a thread's tag). */
#define NOBODY 0
#define SHARED 1
#define TAG_OF_OWNER 2
#define TAG_OF_OTHER 3

/* The gate word: mode << 1 | asked; mode 1 is fast_mode(write), 0 none. */
#define OPEN 2
#define ASKED 1
#define mode_of(g) ((g) >> 1)

#define BUFLEN 4
typedef Entry { byte word; byte val; bit release };
Entry buffered[2 * BUFLEN];
byte pending[2];
byte mem[NWORDS];

/* -DARM: each thread's snapshot, of one word at a time (NOWORD: none). */
#define NOWORD 255
byte early_w[2];
byte early_v[2];

/* The StreamLock word (stream_lock.h): 0 free, 1 locked, 2 locked with
 * waiters; only ever changed by locked instructions. */
byte lockw;
bit asleep[2];

/* Ghost state for the assertions. */
bit owner_copying;   /* the owner between its gate check and its leave */
bit other_holds;     /* thread 1 holds the stream, revoked or not owned */
bit closed;
byte accepted;       /* values the stream accepted */
bit done[2];

/* ---- the memory models ---------------------------------------------- */

/* The word's value as thread t sees it now: its own newest buffered
 * store to it, else memory. */
inline read_now(t, w, r) {
  r = mem[w];
  k = 0;
  do
  :: k < pending[t] ->
     if
     :: buffered[t * BUFLEN + k].word == w -> r = buffered[t * BUFLEN + k].val
     :: else -> skip
     fi;
     k++
  :: else -> break
  od;
  k = 0
}

/* -DARM: a thread may take a snapshot of a word that its plain loads read.
 * To keep the search small, only at the steps where a load satisfied early
 * could change what happens: in the owner's way in (before its store of
 * inside_ and before its gate load, the loads of its copy), and in the
 * revoker between its barrier and its wait for inside_ (the loads of its
 * transfer). Everywhere else a thread's loads follow a locked instruction
 * or a barrier that it has just run, or read words nobody else writes. */
inline maybe_snapshot(t) {
  if
  :: skip
  :: d_step { read_now(t, CURSOR, early_v[t]); early_w[t] = CURSOR }
#ifdef GATE_RELAXED
  :: d_step { read_now(t, GATE, early_v[t]); early_w[t] = GATE }
#endif
  fi
}

/* What an acquire load, a locked instruction or a barrier does to later
 * loads: none of them may have been satisfied before it. */
inline drop_snapshot(t) { early_w[t] = NOWORD }

/* A plain (relaxed) load: under -DARM it may return the snapshot of the
 * word, taken earlier, instead of reading it now. Either way the snapshot
 * is spent: a thread never sees a word go back to an older value after it
 * has read a newer one, and one snapshot serves one load (a bound on the
 * search that loses no order the code relies on: each load that matters
 * is the first of its word after the snapshot's step). */
inline load(t, w, r) {
#ifdef ARM
  if
  :: d_step { early_w[t] == w -> r = early_v[t]; early_w[t] = NOWORD }
  :: d_step {
       read_now(t, w, r);
       if
       :: early_w[t] == w -> early_w[t] = NOWORD
       :: else -> skip
       fi
     }
  fi
#else
  d_step { read_now(t, w, r) }
#endif
}

/* An acquire load: read at its place, and no later load before it. */
inline load_acquire(t, w, r) {
#ifdef ARM
  d_step {
    read_now(t, w, r);
    drop_snapshot(t)
  }
#else
  d_step { read_now(t, w, r) }
#endif
}

inline store(t, w, v, rel) {
  atomic {
    pending[t] < BUFLEN ->
#ifdef ARM
    if
    :: early_w[t] == w -> early_w[t] = NOWORD
    :: else -> skip
    fi;
#endif
    buffered[t * BUFLEN + pending[t]].word = w;
    buffered[t * BUFLEN + pending[t]].val = v;
    buffered[t * BUFLEN + pending[t]].release = rel;
    pending[t]++
  }
}

/* A locked instruction's wait: the thread's own stores reach memory first. */
#ifdef ARM
inline fence(t) { pending[t] == 0; drop_snapshot(t) }
#else
inline fence(t) { pending[t] == 0 }
#endif

proctype commit(byte t) {
  byte i, j;
  bit allowed;
end:
  do
  :: atomic {
       pending[t] > 0 ->
       i = 0;
#ifdef WEAK
       /* Any store whose word has no earlier store pending, and a release
        * store only when it is the oldest. */
       do
       :: i + 1 < pending[t] -> i++
       :: break
       od;
       allowed = !(buffered[t * BUFLEN + i].release && i > 0);
       j = 0;
       do
       :: j < i ->
          if
          :: buffered[t * BUFLEN + j].word == buffered[t * BUFLEN + i].word -> allowed = 0
          :: else -> skip
          fi;
          j++
       :: else -> break
       od;
#else
       allowed = 1;
#endif
       if
       :: allowed ->
          mem[buffered[t * BUFLEN + i].word] = buffered[t * BUFLEN + i].val;
          j = i;
          do
          :: j + 1 < pending[t] ->
             buffered[t * BUFLEN + j].word = buffered[t * BUFLEN + j + 1].word;
             buffered[t * BUFLEN + j].val = buffered[t * BUFLEN + j + 1].val;
             buffered[t * BUFLEN + j].release = buffered[t * BUFLEN + j + 1].release;
             j++
          :: else -> break
          od;
          pending[t]--
       :: else -> skip
       fi;
       i = 0;
       j = 0;
       allowed = 0
     }
  od
}

/* os::process_barrier() (os_file_posix.cpp: membarrier, or the page flush
 * it falls back to): the call is a full barrier for the caller, and at some
 * point during it the owner's thread runs one. */
inline process_barrier(t) {
#ifndef NO_BARRIER
  fence(t);
#ifdef ARM
  atomic { pending[1 - t] == 0; drop_snapshot(1 - t) }
#else
  pending[1 - t] == 0
#endif
#else
  skip
#endif
}

/* ---- the StreamLock (stream_lock.h, stream_lock.cpp) ------------------ */

/* StreamLock::lock(): try_lock()'s compare-exchange, then lock_contended():
 * exchange with 2 and os::wait_while_equal(state_, 2) until it was free. */
inline stream_lock(t) {
  atomic {
    fence(t);
    if
    :: lockw == 0 -> lockw = 1; got = 1
    :: else -> got = 0
    fi
  }
  do
  :: got -> break
  :: else ->
     atomic {
       fence(t);
       if
       :: lockw == 0 -> got = 1
       :: else -> skip
       fi;
       lockw = 2
     }
     if
     :: got -> skip
     :: else ->
        /* the futex wait: sleeps only while the word still holds 2 */
        atomic {
          if
          :: lockw == 2 -> asleep[t] = 1
          :: else -> skip
          fi
        }
        asleep[t] == 0
     fi
  od
}

/* StreamLock::unlock(): exchange with 0; wake one sleeper if it held 2. */
inline stream_unlock(t) {
  atomic {
    fence(t);
    if
    :: lockw == 2 ->
       lockw = 0;
#ifndef UNLOCK_WAKES_NOBODY
       if
       :: asleep[0] -> asleep[0] = 0
       :: asleep[1] -> asleep[1] = 0
       :: else -> skip
       fi
#endif
    :: else -> lockw = 0
    fi
  }
}

/* ---- BiasedLock (biased_lock.cpp) ----------------------------------- */

/* wait_paused()'s loads of inside_, until one reads 0: acquire loads, so
 * that the revoker's later loads (the cursor of its transfer) see the
 * owner's copy; under -DINSIDE_RELAXED plain ones, which may leave a
 * snapshot taken while the owner was still inside for those loads. */
inline wait_outside(t) {
#if defined(ARM) && !defined(INSIDE_RELAXED)
  atomic { mem[INSIDE] == 0 -> drop_snapshot(t) }
#else
  mem[INSIDE] == 0
#endif
}

/* revoke_until(): pause() sets "asked" if another thread owns the stream;
 * process_barrier(); wait_paused() waits for inside_ to drop (an acquire
 * load; spins, then sleeps a millisecond at a time); then owner_ = kShared.
 * may_give_up: try_lock_until()'s deadline (the unload step, a fork),
 * after which "asked" stays set and nothing is held. */
inline revoke(t, tag, may_give_up) {
  load(t, OWNERW, v);
  if
  :: v != NOBODY && v != SHARED && v != tag ->
     load(t, GATE, g);
     store(t, GATE, g | ASKED, 0);                       /* pause() */
     process_barrier(t);
#ifdef ARM
     maybe_snapshot(t);
#endif
     if
     :: wait_outside(t); revoked = 1                     /* wait_paused() */
     :: may_give_up -> revoked = 0
     fi;
     if
     :: revoked -> store(t, OWNERW, SHARED, 0)
     :: else -> skip
     fi
  :: else -> revoked = 1
  fi
}

/* lock_to_transfer(): the StreamLock; the owner passes; a stream owned by
 * nobody is claimed when its mode offers a plain path; otherwise revoke. */
inline lock_to_transfer(t, tag) {
  stream_lock(t);
  load(t, OWNERW, v);
  if
  :: v == tag || v == SHARED -> skip
  :: v == NOBODY ->
     load(t, GATE, g);
     if
     :: mode_of(g) != 0 -> store(t, OWNERW, tag, 0)
     :: else -> skip
     fi
  :: else -> revoke(t, tag, 0)
  fi
}

/* The copy of one value into the buffer (put_buffered_locked, or the
 * slow path's memcpy): nothing reaches a closed stream. */
inline copy(t, value) {
  load(t, CURSOR, c);
  copy_at_cursor(t, value)
}

/* The rest of the copy, once the cursor is in c. */
inline copy_at_cursor(t, value) {
  assert(c < NSLOTS);
  store(t, SLOT + c, value, 0);
  store(t, CURSOR, c + 1, 0);
  accepted++
}

/* A transfer under the StreamLock (write_image_locking, write_slow_locked):
 * refused once the stream is closed. */
inline transfer_locked(t, value) {
  load(t, GATE, g);
  if
  :: !closed -> copy(t, value)
  :: else -> skip
  fi
}

/* What close_locked() -> reset_locked() stores into the lock: the mode
 * byte set to none (set_mode keeps "asked"), then forget_owner(): owner_
 * forgotten, "asked" cleared. In the other order (-DFORGET_BEFORE_MODE) the
 * gate would open, with mode write and no "asked", for an owner that still
 * sees itself in owner_. */
inline close_stores(t) {
  load(t, GATE, g);
#ifdef FORGET_BEFORE_MODE
  store(t, OWNERW, NOBODY, 0);
  store(t, GATE, g & ~ASKED, 0);
  store(t, GATE, 0, 0)
#else
  store(t, GATE, g & ASKED, 0);
  store(t, OWNERW, NOBODY, 0);
  store(t, GATE, 0, 0)
#endif
}

/* ---- the threads ------------------------------------------------------ */

/* The owner: two writes (api.cpp, write_image). */
proctype owner() {
  byte n = 0;
  byte v, g, c, k;
  bit got, revoked;
  do
  :: n < 2 ->
     n++;
     /* enter_owned(): owner_ is the caller's tag */
     load(OWNER, OWNERW, v);
     if
     :: v == TAG_OF_OWNER ->
#ifdef GATE_BEFORE_INSIDE
        load(OWNER, GATE, g);
        store(OWNER, INSIDE, 1, 0);
#else
#ifdef ARM
        maybe_snapshot(OWNER);
#endif
        store(OWNER, INSIDE, 1, 0);        /* inside_.store(1, relaxed) */
#ifdef ARM
        maybe_snapshot(OWNER);
#endif
#ifdef COPY_BEFORE_GATE
        load(OWNER, CURSOR, c);
#endif
#ifdef GATE_RELAXED
        load(OWNER, GATE, g);
#else
        load_acquire(OWNER, GATE, g);      /* gate_.load(acquire) */
#endif
#endif
        if
        :: g == OPEN ->                    /* the plain path: write_image */
           owner_copying = 1;
           assert(!other_holds && !closed);
#ifdef LEAVE_BEFORE_COPY
           store(OWNER, INSIDE, 0, 1);
           owner_copying = 0;
           copy(OWNER, n);
#else
#ifdef COPY_BEFORE_GATE
           copy_at_cursor(OWNER, n);
#else
           copy(OWNER, n);                 /* put_buffered_locked */
#endif
           owner_copying = 0;
#ifdef RELAXED_LEAVE
           store(OWNER, INSIDE, 0, 0);
#else
           store(OWNER, INSIDE, 0, 1);     /* leave_owned(): release store */
#endif
#endif
           goto next
        :: else ->
           store(OWNER, INSIDE, 0, 1)      /* enter_owned() backs off */
        fi
     :: else -> skip
     fi;
     /* write_image_locking(): TransferGuard */
     lock_to_transfer(OWNER, TAG_OF_OWNER);
     transfer_locked(OWNER, n);
     stream_unlock(OWNER);
next:
     skip
  :: else -> break
  od;
  done[OWNER] = 1
}

#ifndef OTHER_OPS
#define OTHER_OPS 2
#endif

/* The other thread: OTHER_OPS operations, each of any kind. */
proctype other() {
  byte n = 0;
  byte v, g, c, k, i;
  bit got, revoked;
  do
  :: n < OTHER_OPS ->
     n++;
     if
     :: /* a write: write_image_locking() */
        lock_to_transfer(OTHER, TAG_OF_OTHER);
        other_holds = 1;
        assert(!owner_copying);
        transfer_locked(OTHER, 10 + n);
        other_holds = 0;
        stream_unlock(OTHER)
     :: /* Close() (api.cpp): lock() revokes; close_locked() -> reset_locked()
         * sets the mode to none, then forget_owner() forgets the owner and
         * clears "asked" */
        stream_lock(OTHER);
        revoke(OTHER, TAG_OF_OTHER, 0);
        other_holds = 1;
        assert(!owner_copying);
        closed = 1;
        close_stores(OTHER);
        other_holds = 0;
        stream_unlock(OTHER)
     :: /* the unload step (stream_table.cpp, unload_streams):
         * try_lock_until(), which may give up waiting for the owner; then
         * flush and close as Close() does */
        stream_lock(OTHER);
        revoke(OTHER, TAG_OF_OTHER, 1);
        if
        :: revoked ->
           other_holds = 1;
           assert(!owner_copying);
           closed = 1;
           close_stores(OTHER);
           other_holds = 0
        :: else -> skip
        fi;
        stream_unlock(OTHER)
     :: /* fork (stream_table.cpp): prepare_fork() holds the StreamLock and
         * pauses the owner without revoking (pause(), the barrier,
         * wait_paused(), which may give up); the child's copy is taken
         * while the owner is out; after_fork_in_parent() resumes the owner
         * (clears "asked" if the stream is still biased) and unlocks. The
         * child resets every lock and owner while only the forking thread
         * exists (reset_in_child): nothing is left to check there. */
        stream_lock(OTHER);
        load(OTHER, OWNERW, v);
        if
        :: v != NOBODY && v != SHARED && v != TAG_OF_OTHER ->
           load(OTHER, GATE, g);
           store(OTHER, GATE, g | ASKED, 0);
           process_barrier(OTHER);
#ifdef ARM
           maybe_snapshot(OTHER);
#endif
           if
           :: wait_outside(OTHER); revoked = 1
           :: revoked = 0
           fi
        :: else -> revoked = 1
        fi;
        if
        :: revoked ->
           other_holds = 1;
           assert(!owner_copying);
           /* the child's image: every value accepted so far is below the cursor */
           load(OTHER, CURSOR, c);
           i = 0;
           do
           :: i < c -> load(OTHER, SLOT + i, v); assert(v != 0); i++
           :: else -> break
           od;
           other_holds = 0;
           /* resume(): only a stream still biased to another thread */
           load(OTHER, OWNERW, v);
           if
           :: v != NOBODY && v != SHARED ->
              load(OTHER, GATE, g);
              store(OTHER, GATE, g & ~ASKED, 0)
           :: else -> skip
           fi
        :: else -> skip
        fi;
        stream_unlock(OTHER)
     fi
  :: else -> break
  od;
  done[OTHER] = 1
}

init {
  byte i, j;
  atomic {
    early_w[OWNER] = NOWORD;
    early_w[OTHER] = NOWORD;
    /* An open write stream whose first transfer made thread 0 its owner. */
    mem[GATE] = OPEN;
    mem[OWNERW] = TAG_OF_OWNER;
    run commit(OWNER);
    run commit(OTHER);
    run owner();
    run other()
  }
  done[OWNER] && done[OTHER] && pending[OWNER] == 0 && pending[OTHER] == 0;
  /* Every value accepted is in the buffer once, and nothing else. */
  assert(mem[CURSOR] == accepted);
  i = 0;
  do
  :: i < accepted ->
     assert(mem[SLOT + i] != 0);
     j = 0;
     do
     :: j < i -> assert(mem[SLOT + i] != mem[SLOT + j]); j++
     :: else -> break
     od;
     i++
  :: else -> break
  od
}
