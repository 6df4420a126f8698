// What benchmarks read of running processes from /proc.
import { readFileSync } from 'node:fs';

// Proportional set size of one process in KiB (0 once it is gone).
export function pssKiB(pid) {
  return pssParts(pid).pss;
}

// PSS of one process in KiB, whole and split into anonymous, file-backed and shared-memory pages
// (zeros once it is gone).
export function pssParts(pid) {
  const out = { pss: 0, anon: 0, file: 0, shmem: 0 };
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const get = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    out.pss = get('Pss');
    out.anon = get('Pss_Anon');
    out.file = get('Pss_File');
    out.shmem = get('Pss_Shmem');
  } catch {}
  return out;
}
