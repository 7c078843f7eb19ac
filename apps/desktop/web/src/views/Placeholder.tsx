// Stands in for a panel whose own component has not landed yet, so the
// layout, lifetimes and hand-overs of the root can be used already.

export function Placeholder({ title }: { title: string }) {
  return (
    <section className="panel placeholder" aria-label={title}>
      <h2>{title}</h2>
      <p>This part of the Launcher is not available in this build yet.</p>
    </section>
  );
}
