// Text formatters and the GiB field reading shared by the views. None of them
// depends on the locale: grouping separators would make sizes ambiguous.

import type { VersionConstraint } from '../ipc/types';

const KiB = 1024;
const MiB = KiB * 1024;
export const GiB = MiB * 1024;

export function formatBytes(n: number): string {
  if (n < KiB) return `${n} B`;
  if (n < MiB) return `${(n / KiB).toFixed(1)} KiB`;
  if (n < GiB) return `${(n / MiB).toFixed(1)} MiB`;
  return `${(n / GiB).toFixed(2)} GiB`;
}

export function formatGiB(n: number): string {
  return `${(n / GiB).toFixed(2)} GiB`;
}

export function describeConstraint(c: VersionConstraint): string {
  if (c.exact !== undefined && c.exact !== null) return c.exact;
  const parts: string[] = [];
  if (typeof c.min_inclusive === 'string' && c.min_inclusive !== '') parts.push(`≥ ${c.min_inclusive}`);
  if (typeof c.max_exclusive === 'string' && c.max_exclusive !== '') parts.push(`< ${c.max_exclusive}`);
  if (c.allow_prerelease === true) parts.push('prereleases allowed');
  return parts.length === 0 ? 'Any stable version' : parts.join(', ');
}

// Digits with an optional fraction: no sign, no exponent, no blanks, no hex,
// no "Infinity" (all of which Number() or parseFloat() would let through).
const decimal = /^(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)$/;

/** The number a size field holds; "" reads as 0, anything else not decimal as null. */
export function readDecimal(text: string): number | null {
  if (text === '') return 0;
  if (!decimal.test(text)) return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

/**
 * Bytes for a size typed in GiB, or null when unusable: not a number, not a
 * safe integer once scaled, or below the caller's bound ("positive" for
 * maximum installed sizes, "nonNegative" for cache quotas and trims).
 */
export function gibToBytes(text: string, bound: 'positive' | 'nonNegative'): number | null {
  const value = readDecimal(text);
  if (value === null) return null;
  const bytes = Math.floor(value * GiB);
  if (!Number.isSafeInteger(bytes)) return null;
  if (bound === 'positive' ? bytes <= 0 : bytes < 0) return null;
  return bytes;
}
