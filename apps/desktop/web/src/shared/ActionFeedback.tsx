export interface ActionFeedbackProps {
  busy: boolean;
  error: string;
  status: string;
}

export function ActionFeedback({ busy, error, status }: ActionFeedbackProps) {
  return (
    <>
      {error !== '' && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {busy ? <p role="status">Working…</p> : status !== '' && <p role="status">{status}</p>}
    </>
  );
}
