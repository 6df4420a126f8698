// What benchmarks read of running processes from /proc.
import { readFileSync } from 'node:fs';

// Proportional set size of one process in KiB (0 once it is gone).
export function pssKiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
