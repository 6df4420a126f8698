#pragma once
// Read access to files for the pages, held to the call's scope (framework/scope.h).
//
// Commands (paths are absolute, or relative to options.baseDir: "Resource", "AppData", "Home"
// or "Temp"); every path, and where it leads through links, must lie in the scope, else
// "forbidden path: {path}". A path is opened once and the open handle is what is checked and
// then used, so links changed meanwhile cannot lead a command out. A hard link is the file
// itself: one inside the scope reads as a file inside. Only regular files and folders are read
// (a FIFO or a device is refused). Each window holds at most 128 open files and line readers and
// 32 watchers; they go with the window's page. All watchers share one inotify instance.
//   exists {path}                       -> bool
//   stat {path} / lstat {path}          -> FileInfo (lstat does not follow a link at the end)
//   open {path, options}                -> rid of an open file (reading only)
//   fstat {rid}                         -> FileInfo
//   read {rid, len}                     -> up to len bytes (an array of numbers); [] at the end
//   seek {rid, offset, whence}          -> the new position; whence 0 start, 1 current, 2 end
//   read_dir {path}                     -> [{name, isDirectory, isFile, isSymlink}] by name
//   read_file {path}                    -> the bytes
//   read_text_file {path}               -> the text (UTF-8)
//   read_text_file_lines {path}         -> rid of a line reader
//   read_text_file_lines_next {rid}     -> the next line without its end, or null at the end
//   watch {paths, options: {recursive, delayMs}, onEvent: Channel} -> rid of a watcher
//   unwatch {rid}
// The numbers are closed with "plugin:resources|close" {rid} (unwatch for watchers).
// FileInfo: {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime (ms since the epoch
// or null), readonly, dev, ino, mode, nlink, uid, gid, rdev, blksize, blocks}.
// A watcher sends {type: "create"|"modify"|"remove"|"rename", paths: [path]} per change; with
// delayMs, one message per path once it has been quiet that long, with its last type.
#include <memory>
#include <framework/plugin.h>

namespace framework::plugins::fs {

// Registered under the group name "fs".
std::unique_ptr<Plugin> init();

}  // namespace framework::plugins::fs
