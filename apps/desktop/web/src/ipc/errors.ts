// Turns any failure into the one text the page shows. The guidance sentences
// are the page's own; the back end keeps a different table.

export const errorGuidance: ReadonlyMap<string, string> = new Map([
  ['invalid_input', 'Review the input and operation requirements.'],
  ['not_found', 'Check that the selected item still exists.'],
  ['permission_denied', 'Check access permissions for the selected operation.'],
  ['busy', 'Finish competing operations and retry.'],
  ['cancelled', 'Review the operation state before retrying.'],
  ['io', 'Check local storage, access and available space.'],
  ['storage', 'Check the Launcher database and local storage.'],
  ['metadata', 'Review the release or persisted metadata.'],
  ['trust', 'Verify publisher trust and current signed metadata. Do not bypass verification.'],
  ['integrity', 'Verify the selected files or obtain a clean authenticated copy.'],
  ['recovery_required', 'Use installation recovery before retrying.'],
  ['blocked', 'Resolve the reported constraint before retrying.'],
  ['internal', 'Review local diagnostics if the failure persists.'],
]);

function text(value: unknown): string {
  try {
    return String(value);
  } catch {
    // Objects without a prototype have no text form of their own.
    return Object.prototype.toString.call(value);
  }
}

export function describeError(failure: unknown): string {
  if (typeof failure !== 'object' || failure === null || !('message' in failure)) return text(failure);
  const { message, code } = failure as { message: unknown; code?: unknown };
  const shown = text(message);
  if (typeof code !== 'string') return shown;
  const guidance = errorGuidance.get(code);
  if (guidance === undefined) return `[${code}] ${shown}`;
  return `[${code}] ${asSentence(shown)}${guidance}`;
}

// The guidance follows as a sentence of its own: a message that does not end
// a sentence gets its full stop first.
function asSentence(message: string): string {
  const trimmed = message.trimEnd();
  if (trimmed === '') return '';
  return /[.!?…]["'”’)\]]*$/u.test(trimmed) ? `${trimmed} ` : `${trimmed}. `;
}
