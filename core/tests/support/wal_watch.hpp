// A file system layer over SQLite's default one that records which thread synced or cut a WAL
// file: a test sees that a chat's commit never waited for either. It is the default while it
// lives, so every connection opened meanwhile goes through it; connections opened through it
// must close before it goes.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelvaran::testing {

// Registers itself as SQLite's default VFS and forwards the calls it receives to the previous
// default. Two tables do this: vfs_ handles whole-system calls such as open and delete, methods_
// handles calls on an open file. Only writes, truncations and syncs on WAL files are noted on the
// way, under mutex_, so tests may read the figures while connections are at work.
class WalWatch {
public:
    // Both start at zero, so an entry that operator[] creates in counts_ is ready to be
    // incremented, and a thread without an entry reads as zero of each.
    struct Counts {
        int syncs = 0;
        int truncations = 0;
    };

    // The null name asks for the current default. It has to be looked up before this object
    // registers, or real_ would be this VFS itself and each forwarded call would recurse without
    // end.
    WalWatch() : real_(sqlite3_vfs_find(nullptr)) {
        // Version 2 tells SQLite that xCurrentTimeInt64 is present and that the system-call
        // methods of version 3 are not, so those members may stay null.
        vfs_.iVersion = 2;
        // SQLite allocates this many bytes for each handle, and both handles share them: File
        // first, the real one right behind. If File takes 24 bytes and the real handle 120, SQLite
        // sets aside 144.
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.mxPathname = real_->mxPathname;
        vfs_.zName = "wal-watch";
        // The callbacks are plain C function pointers and can capture nothing, so this pointer is
        // their way back to the object.
        vfs_.pAppData = this;
        vfs_.xOpen = &open;
        // Here and below the real VFS is passed as the first argument instead of this one, because
        // its functions expect to find their own data there.
        vfs_.xDelete = [](sqlite3_vfs* vfs, const char* name, int sync) {
            return real(vfs)->xDelete(real(vfs), name, sync);
        };
        vfs_.xAccess = [](sqlite3_vfs* vfs, const char* name, int flags, int* out) {
            return real(vfs)->xAccess(real(vfs), name, flags, out);
        };
        vfs_.xFullPathname = [](sqlite3_vfs* vfs, const char* name, int size, char* out) {
            return real(vfs)->xFullPathname(real(vfs), name, size, out);
        };
        vfs_.xDlOpen = [](sqlite3_vfs* vfs, const char* name) { return real(vfs)->xDlOpen(real(vfs), name); };
        vfs_.xDlError = [](sqlite3_vfs* vfs, int size, char* out) { real(vfs)->xDlError(real(vfs), size, out); };
        vfs_.xDlSym = [](sqlite3_vfs* vfs, void* handle, const char* name) {
            return real(vfs)->xDlSym(real(vfs), handle, name);
        };
        vfs_.xDlClose = [](sqlite3_vfs* vfs, void* handle) { real(vfs)->xDlClose(real(vfs), handle); };
        vfs_.xRandomness = [](sqlite3_vfs* vfs, int size, char* out) {
            return real(vfs)->xRandomness(real(vfs), size, out);
        };
        vfs_.xSleep = [](sqlite3_vfs* vfs, int micros) { return real(vfs)->xSleep(real(vfs), micros); };
        vfs_.xCurrentTime = [](sqlite3_vfs* vfs, double* out) { return real(vfs)->xCurrentTime(real(vfs), out); };
        vfs_.xGetLastError = [](sqlite3_vfs* vfs, int size, char* out) {
            return real(vfs)->xGetLastError(real(vfs), size, out);
        };
        vfs_.xCurrentTimeInt64 = [](sqlite3_vfs* vfs, sqlite3_int64* out) {
            return real(vfs)->xCurrentTimeInt64(real(vfs), out);
        };
        // The 1 makes this the default, so connections that name no VFS use it. If registration
        // fails the constructor throws and the destructor does not run, leaving the previous
        // default as it was.
        if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) throw std::runtime_error("cannot register the WAL watch");
    }
    // SQLite holds the address of vfs_, and open handles hold the addresses of the object and of
    // methods_, so a copy or a move would leave them pointing at the wrong one.
    WalWatch(const WalWatch&) = delete;
    WalWatch& operator=(const WalWatch&) = delete;
    ~WalWatch() {
        sqlite3_vfs_unregister(&vfs_);
        // Registering a VFS that SQLite already knows is allowed and makes it the default again,
        // even if others were registered in the meantime.
        sqlite3_vfs_register(real_, 1);
    }

    // What the thread did to WAL files so far.
    Counts by(std::thread::id thread) {
        std::lock_guard lock(mutex_);
        // Uses find rather than operator[], so asking about a thread that did nothing adds no
        // entry for it.
        auto found = counts_.find(thread);
        return found == counts_.end() ? Counts{} : found->second;
    }
    // The furthest any write into a WAL file reached: how large it grew.
    sqlite3_int64 largest_wal() {
        std::lock_guard lock(mutex_);
        // A high-water mark over all WAL files: truncating one does not lower it.
        return largest_wal_;
    }
    // What every thread but this one did.
    Counts by_others(std::thread::id thread) {
        std::lock_guard lock(mutex_);
        Counts others;
        for (const auto& [id, counts] : counts_) {
            // With 2 syncs by A, 1 by B and 3 by C, asking for A gives 4.
            if (id == thread) continue;
            others.syncs += counts.syncs;
            others.truncations += counts.truncations;
        }
        return others;
    }

private:
    // The handle SQLite sees. base must stay the first member, because SQLite passes a
    // sqlite3_file pointer that file() casts back to File.
    struct File {
        sqlite3_file base;
        WalWatch* watch;
        bool wal;
        // One File past this is the first byte behind the struct, the space that szOsFile reserved
        // for the real handle.
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static sqlite3_vfs* real(sqlite3_vfs* vfs) { return static_cast<WalWatch*>(vfs->pAppData)->real_; }
    static File* file(sqlite3_file* base) { return reinterpret_cast<File*>(base); }
    static sqlite3_file* inner(sqlite3_file* base) { return file(base)->real(); }

    // Runs on the thread that made the SQLite call and before the call is forwarded, so the count
    // belongs to that thread and includes calls that then fail.
    void note(bool sync) {
        std::lock_guard lock(mutex_);
        Counts& counts = counts_[std::this_thread::get_id()];
        (sync ? counts.syncs : counts.truncations) += 1;
    }

    // Takes the end of a write, not its length: 24 bytes written at offset 32 give 56, which
    // changes nothing if 4152 was reached before.
    void wrote(sqlite3_int64 end) {
        std::lock_guard lock(mutex_);
        largest_wal_ = std::max(largest_wal_, end);
    }

    static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* base, int flags, int* out_flags) {
        auto* watch = static_cast<WalWatch*>(vfs->pAppData);
        File* opened = file(base);
        // SQLite calls xClose after a failed open if pMethods is not null, so it is cleared before
        // the real open has a chance to fail.
        opened->base.pMethods = nullptr;
        opened->watch = watch;
        // SQLite sets this flag when it opens a WAL, so the file's name need not be examined.
        opened->wal = (flags & SQLITE_OPEN_WAL) != 0;
        const int code = watch->real_->xOpen(watch->real_, name, opened->real(), flags, out_flags);
        // Without methods there is nothing to close, and base keeps its null. A real open that
        // fails but does set methods goes on below, so that SQLite's xClose still reaches the real
        // handle.
        if (opened->real()->pMethods == nullptr) return code;
        watch->methods_once(opened->real()->pMethods);
        opened->base.pMethods = &watch->methods_;
        return code;
    }

    // The methods forward to the real file's; made once the first file shows which those are.
    void methods_once(const sqlite3_io_methods* real_methods) {
        // Two connections may open their first files at once. call_once lets one thread fill the
        // shared table and holds the other until it is complete.
        std::call_once(methods_made_, [&] {
            // SQLite reads the version to learn which methods it may call: shared memory from 2,
            // fetch from 3. Copying it keeps SQLite from calling a forwarder whose real method
            // does not exist.
            methods_.iVersion = real_methods->iVersion;
            methods_.xClose = [](sqlite3_file* f) {
                const int code = inner(f)->pMethods->xClose(inner(f));
                f->pMethods = nullptr;
                return code;
            };
            methods_.xRead = [](sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
                return inner(f)->pMethods->xRead(inner(f), out, amount, offset);
            };
            methods_.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
                if (file(f)->wal) file(f)->watch->wrote(offset + amount);
                return inner(f)->pMethods->xWrite(inner(f), data, amount, offset);
            };
            methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
                if (file(f)->wal) file(f)->watch->note(false);
                return inner(f)->pMethods->xTruncate(inner(f), size);
            };
            methods_.xSync = [](sqlite3_file* f, int flags) {
                if (file(f)->wal) file(f)->watch->note(true);
                return inner(f)->pMethods->xSync(inner(f), flags);
            };
            methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
                return inner(f)->pMethods->xFileSize(inner(f), size);
            };
            methods_.xLock = [](sqlite3_file* f, int level) { return inner(f)->pMethods->xLock(inner(f), level); };
            methods_.xUnlock = [](sqlite3_file* f, int level) { return inner(f)->pMethods->xUnlock(inner(f), level); };
            methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
                return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
            };
            methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
                return inner(f)->pMethods->xFileControl(inner(f), op, arg);
            };
            methods_.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
            methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
                return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
            };
            methods_.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
                return inner(f)->pMethods->xShmMap(inner(f), page, size, extend, out);
            };
            methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
                return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
            };
            methods_.xShmBarrier = [](sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); };
            methods_.xShmUnmap = [](sqlite3_file* f, int remove) {
                return inner(f)->pMethods->xShmUnmap(inner(f), remove);
            };
            methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
                return inner(f)->pMethods->xFetch(inner(f), offset, amount, out);
            };
            methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
                return inner(f)->pMethods->xUnfetch(inner(f), offset, page);
            };
        });
    }

    sqlite3_vfs* real_;
    sqlite3_vfs vfs_{};
    std::once_flag methods_made_;
    // One table for all open files. Its lambdas look up the real methods through the handle they
    // are given, so nothing in it belongs to one file.
    sqlite3_io_methods methods_{};
    // Guards counts_ and largest_wal_. The method table is guarded by methods_made_ instead.
    std::mutex mutex_;
    std::map<std::thread::id, Counts> counts_;
    sqlite3_int64 largest_wal_ = 0;
};

}  // namespace kelvaran::testing
