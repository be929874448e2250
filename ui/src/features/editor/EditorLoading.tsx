// What Review shows while it has no clip to edit.

export function EditorLoading() {
  return (
    <div className="editor-loading" data-testid="editor-loading">
      <div>⏳</div>
      <p>Loading clips…</p>
      <p className="editor-hint">If this screen persists, the project has no rendered clips yet.</p>
    </div>
  );
}
