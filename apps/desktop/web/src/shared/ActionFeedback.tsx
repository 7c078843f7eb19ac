import { useRevealed } from './useRevealed';

export interface ActionFeedbackProps {
  busy: boolean;
  error: string;
  status: string;
}

export function ActionFeedback({ busy, error, status }: ActionFeedbackProps) {
  const shownStatus = busy ? '' : status;
  const errorLine = useRevealed<HTMLParagraphElement>(error);
  const statusLine = useRevealed<HTMLParagraphElement>(shownStatus);
  return (
    <>
      {error !== '' && (
        <p className="error" role="alert" ref={errorLine}>
          {error}
        </p>
      )}
      {busy ? (
        <p role="status">Working…</p>
      ) : (
        shownStatus !== '' && (
          <p role="status" ref={statusLine}>
            {shownStatus}
          </p>
        )
      )}
    </>
  );
}
