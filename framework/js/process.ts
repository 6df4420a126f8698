// The page API of the process service.
import { invoke } from './core';

// Ends this run of the program and starts it again.
export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart');
}
