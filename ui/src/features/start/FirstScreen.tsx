// The first screen: the product mark, its name and the running version (or, in a plain browser, where to
// open the interface instead).

export function FirstScreen({ insideHost, version }: { insideHost: boolean; version: string | null }) {
  return (
    <main className="placeholder" data-testid="first-screen">
      <img className="placeholder-mark" src="/reelvane-icon.svg" alt="" width={96} height={96} />
      <h1>Reelvane</h1>
      <p className="placeholder-line">Turn long videos into short vertical clips.</p>
      <p className="placeholder-version" data-testid="version">
        {insideHost ? (version ? `v${version}` : "…") : "Open Reelvane from the desktop application."}
      </p>
    </main>
  );
}
