// The page API of the file commands: reading only, and only what the grant's scope allows
// (for this application, the resource folder and below). Paths are absolute, or relative to
// the base folder given in the options.
import { invoke, Channel } from './core';

export enum BaseDirectory {
  Resource = 'Resource',
  AppData = 'AppData',
  Home = 'Home',
  Temp = 'Temp',
}

export interface PathOptions {
  baseDir?: BaseDirectory;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: Date | null;
  atime: Date | null;
  birthtime: Date | null;
  readonly: boolean;
  dev: number;
  ino: number;
  mode: number;
  nlink: number;
  uid: number;
  gid: number;
  rdev: number;
  blksize: number;
  blocks: number;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export enum SeekMode {
  Start = 0,
  Current = 1,
  End = 2,
}

export interface OpenOptions extends PathOptions {
  read?: boolean;
}

type RawInfo = Omit<FileInfo, 'mtime' | 'atime' | 'birthtime'> & {
  mtime: number | null;
  atime: number | null;
  birthtime: number | null;
};

function command<T>(name: string, args: Record<string, unknown>): Promise<T> {
  return invoke<T>(`plugin:fs|${name}`, args);
}

function pathArgs(path: string | URL, options?: PathOptions): Record<string, unknown> {
  const text = path instanceof URL ? decodeURIComponent(path.pathname) : path;
  return { path: text, options: options ?? null };
}

function info(raw: RawInfo): FileInfo {
  const date = (ms: number | null) => (ms === null ? null : new Date(ms));
  return { ...raw, mtime: date(raw.mtime), atime: date(raw.atime), birthtime: date(raw.birthtime) };
}

export function exists(path: string | URL, options?: PathOptions): Promise<boolean> {
  return command<boolean>('exists', pathArgs(path, options));
}

// Follows a link at the end; lstat describes the link itself.
export async function stat(path: string | URL, options?: PathOptions): Promise<FileInfo> {
  return info(await command<RawInfo>('stat', pathArgs(path, options)));
}

export async function lstat(path: string | URL, options?: PathOptions): Promise<FileInfo> {
  return info(await command<RawInfo>('lstat', pathArgs(path, options)));
}

export function readDir(path: string | URL, options?: PathOptions): Promise<DirEntry[]> {
  return command<DirEntry[]>('read_dir', pathArgs(path, options));
}

export async function readFile(path: string | URL, options?: PathOptions): Promise<Uint8Array> {
  return Uint8Array.from(await command<number[]>('read_file', pathArgs(path, options)));
}

export function readTextFile(path: string | URL, options?: PathOptions): Promise<string> {
  return command<string>('read_text_file', pathArgs(path, options));
}

async function closeResource(rid: number): Promise<void> {
  await invoke('plugin:resources|close', { rid });
}

// The lines of a text file, one call each, without their line ends.
export async function readTextFileLines(path: string | URL, options?: PathOptions): Promise<AsyncIterableIterator<string>> {
  const rid = await command<number>('read_text_file_lines', pathArgs(path, options));
  let done = false;
  const finish = async () => {
    if (done) return;
    done = true;
    await closeResource(rid).catch(() => {});
  };
  const lines: AsyncIterableIterator<string> = {
    [Symbol.asyncIterator]() {
      return lines;
    },
    async next(): Promise<IteratorResult<string>> {
      if (done) return { done: true, value: undefined };
      let line: string | null;
      try {
        line = await command<string | null>('read_text_file_lines_next', { rid });
      } catch (e) {
        await finish();
        throw e;
      }
      if (line === null) {
        await finish();
        return { done: true, value: undefined };
      }
      return { done: false, value: line };
    },
    async return(): Promise<IteratorResult<string>> {
      await finish();
      return { done: true, value: undefined };
    },
  };
  return lines;
}

export class FileHandle {
  constructor(readonly rid: number) {}

  // Fills the start of buffer; the number of bytes read, or null at the end of the file.
  async read(buffer: Uint8Array): Promise<number | null> {
    if (buffer.byteLength === 0) return 0;
    const bytes = await command<number[]>('read', { rid: this.rid, len: buffer.byteLength });
    if (bytes.length === 0) return null;
    buffer.set(bytes);
    return bytes.length;
  }

  seek(offset: number, whence: SeekMode): Promise<number> {
    return command<number>('seek', { rid: this.rid, offset, whence });
  }

  async stat(): Promise<FileInfo> {
    return info(await command<RawInfo>('fstat', { rid: this.rid }));
  }

  close(): Promise<void> {
    return closeResource(this.rid);
  }
}

export async function open(path: string | URL, options?: OpenOptions): Promise<FileHandle> {
  return new FileHandle(await command<number>('open', pathArgs(path, options)));
}

export type WatchEventType = 'create' | 'modify' | 'remove' | 'rename';

export interface WatchEvent {
  type: WatchEventType;
  paths: string[];
}

export interface WatchOptions extends PathOptions {
  recursive?: boolean;
  // Report each path once it has been quiet this long, with its last kind of change.
  delayMs?: number;
}

export type UnwatchFn = () => Promise<void>;

// Calls cb for each change under the paths until the returned function is called.
export async function watch(
  paths: string | string[],
  cb: (event: WatchEvent) => void,
  options: WatchOptions = {},
): Promise<UnwatchFn> {
  const channel = new Channel<WatchEvent>(cb);
  let rid: number;
  try {
    rid = await command<number>('watch', { paths, options, onEvent: channel });
  } catch (e) {
    channel.close();
    throw e;
  }
  return async () => {
    channel.close();
    await command('unwatch', { rid });
  };
}
