// The model field of "API provider & key": the provider's curated models (with a saved model outside them kept
// as "(saved)"), and for OpenRouter and Groq the whole published list to search and pick from, fetched once per
// provider while the dialog is open.

import { ArrowLeft } from "@phosphor-icons/react/dist/csr/ArrowLeft";
import { useRef, useState } from "react";
import type { ProviderId } from "../../bridge/records";
import { errorText } from "../../components/errorText";
import { listProviderModels, type ProviderModelEntry } from "./providerModels";
import { PROVIDERS, modelOptionText } from "./providers";

const BROWSE_LIMIT = 100;

interface Browsed {
  provider: ProviderId;
  models: ProviderModelEntry[] | null;
  error: string | null;
}

interface ModelBrowser {
  browsing: boolean;
  search: string;
  browsed: Browsed | null;
  loading: boolean;
  setSearch: (search: string) => void;
  /** Shows the whole list, fetching it unless it is held. */
  enter: () => void;
  /** Back to the curated list. */
  leave: () => void;
  /** A model was picked from the whole list. */
  picked: () => void;
  fetchList: () => Promise<void>;
  /** The curated list again; the fetched list is kept only for `keepFor`. */
  reset: (keepFor: ProviderId | null) => void;
}

export function useModelBrowser(provider: ProviderId | null): ModelBrowser {
  const [browsing, setBrowsing] = useState(false);
  const [search, setSearch] = useState("");
  const [browsed, setBrowsed] = useState<Browsed | null>(null);
  const [loading, setLoading] = useState(false);
  const state = useRef({ provider, loading });
  state.current = { provider, loading };

  const fetchList = async () => {
    const { loading: isLoading, provider: chosen } = state.current;
    if (isLoading || !chosen) return;
    setLoading(true);
    state.current.loading = true;
    setBrowsed({ provider: chosen, models: null, error: null });
    try {
      const models = await listProviderModels(chosen);
      setBrowsed({ provider: chosen, models, error: null });
    } catch (error) {
      setBrowsed({ provider: chosen, models: null, error: typeof error === "string" ? error : errorText(error) });
    } finally {
      setLoading(false);
      state.current.loading = false;
    }
  };

  return {
    browsing,
    search,
    browsed,
    loading,
    setSearch,
    enter: () => {
      setBrowsing(true);
      setSearch("");
      if (!browsed?.models && !loading) void fetchList();
    },
    leave: () => {
      setBrowsing(false);
      setSearch("");
    },
    picked: () => setBrowsing(false),
    fetchList,
    reset: (keepFor) => {
      setBrowsing(false);
      setSearch("");
      setBrowsed((held) => (held && keepFor !== null && held.provider === keepFor ? held : null));
    },
  };
}

export function ModelField({
  provider,
  model,
  browser,
  onChange,
}: {
  provider: ProviderId;
  model: string;
  browser: ModelBrowser;
  onChange: (model: string) => void;
}) {
  const info = PROVIDERS[provider];
  const curated = info.models;
  const onCurated = curated.some((m) => m.id === model);
  const canBrowse = provider === "openrouter" || provider === "groq";
  return (
    <>
      <div className="field-label">Model</div>
      {browser.browsing ? (
        <div className="browse">
          <button type="button" className="link-button" onClick={browser.leave}>
            <ArrowLeft size={12} /> Back to curated list
          </button>
          <input
            className="text-input"
            autoFocus
            value={browser.search}
            placeholder="Search models (e.g. 'claude haiku', 'mistral', 'llama 70b')"
            onChange={(e) => browser.setSearch(e.target.value)}
          />
          <BrowseList
            loading={browser.loading}
            held={browser.browsed && browser.browsed.provider === provider ? browser.browsed : null}
            search={browser.search}
            model={model}
            onRetry={() => void browser.fetchList()}
            onPick={(id) => {
              onChange(id);
              browser.picked();
            }}
          />
        </div>
      ) : (
        <>
          <select className="select-input" aria-label="Model" value={model} onChange={(e) => onChange(e.target.value)}>
            {onCurated ? null : <option value={model}>{`${model} (saved)`}</option>}
            {curated.map((m) => (
              <option key={m.id} value={m.id}>
                {modelOptionText(m)}
              </option>
            ))}
          </select>
          {canBrowse ? (
            <button type="button" className="link-button" onClick={browser.enter}>
              {`Browse all ${info.shortName} models →`}
            </button>
          ) : null}
        </>
      )}
    </>
  );
}

function BrowseList({
  loading,
  held,
  search,
  model,
  onRetry,
  onPick,
}: {
  loading: boolean;
  held: { models: ProviderModelEntry[] | null; error: string | null } | null;
  search: string;
  model: string;
  onRetry: () => void;
  onPick: (id: string) => void;
}) {
  if (loading) return <div className="browse-list dialog-quiet">Loading model list…</div>;
  if (held?.error) {
    return (
      <div className="browse-list dialog-error">
        {`Couldn't fetch model list: ${held.error}.`}{" "}
        <button type="button" className="link-button" onClick={onRetry}>
          Retry
        </button>
      </div>
    );
  }
  const all = held?.models ?? [];
  const needle = search.trim().toLowerCase();
  const matching = needle
    ? all.filter((m) => m.name.toLowerCase().includes(needle) || m.id.toLowerCase().includes(needle))
    : all;
  if (matching.length === 0 && held?.models) {
    return <div className="browse-list dialog-quiet">{`No models match "${search}".`}</div>;
  }
  return (
    <div className="browse-list" role="listbox" aria-label="Models">
      {matching.slice(0, BROWSE_LIMIT).map((m) => (
        <button
          key={m.id}
          type="button"
          role="option"
          aria-selected={m.id === model}
          className={`browse-entry${m.id === model ? " chosen" : ""}`}
          onClick={() => onPick(m.id)}
        >
          <span className="browse-name">{m.name}</span>
          <span className="browse-id">{m.id}</span>
        </button>
      ))}
      {all.length > BROWSE_LIMIT && needle === "" ? (
        <div className="dialog-quiet">{`Showing first ${BROWSE_LIMIT} of ${all.length}. Type to filter.`}</div>
      ) : null}
    </div>
  );
}
