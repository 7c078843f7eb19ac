import { useRevealed } from './useRevealed';

export interface ActionFeedbackProps {
  busy: boolean;
  error: string;
  /** The error comes from a load the user did not start: it stays where it is. */
  quiet?: boolean;
  status: string;
}

export function ActionFeedback({ busy, error, quiet = false, status }: ActionFeedbackProps) {
  const shownStatus = busy ? '' : status;
  const errorLine = useRevealed<HTMLParagraphElement>(quiet ? '' : error);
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
