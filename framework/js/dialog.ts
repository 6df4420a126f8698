// The page API of the open dialog: the desktop portal's file chooser where one runs, else the
// toolkit's file dialog. Resolves with null when nothing was chosen.
import { invoke } from './core';

export interface DialogFilter {
  name: string;
  extensions: string[]; // without the dot; '*' for any
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
}

export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { options });
}
