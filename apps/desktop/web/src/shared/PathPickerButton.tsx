// A button that asks the shell for a native file or folder dialog. It is a
// plain button so that it never submits a form around it.

import { useEffect, useRef } from 'react';
import { invoke } from '../ipc/client';
import { describeError } from '../ipc/errors';
import type { PickKind } from '../ipc/types';
import { useBusy } from './useBusy';

export interface PathPickerButtonProps {
  kind: PickKind;
  disabled?: boolean;
  onSelect(path: string): void;
  onError(text: string): void;
  label?: string;
}

export function PathPickerButton({ kind, disabled = false, onSelect, onError, label = 'Browse…' }: PathPickerButtonProps) {
  const [picking, setPicking] = useBusy();
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const pick = async () => {
    setPicking(true);
    try {
      const chosen = await invoke<string | null>('pick_native_path', { kind });
      if (alive.current && typeof chosen === 'string') onSelect(chosen);
    } catch (failure) {
      if (alive.current) onError(describeError(failure));
    } finally {
      if (alive.current) setPicking(false);
    }
  };

  return (
    <button type="button" disabled={disabled || picking} onClick={() => void pick()}>
      {picking ? 'Selecting…' : label}
    </button>
  );
}
