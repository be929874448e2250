// "API provider & key": the user picks one of the five providers and its model, and saves, replaces or
// removes the provider's key. A key is checked with the provider before it is stored. Mounted once for the
// life of the application; opened by "reelvane:open-api-keys". The model field is ModelField.

import { Check } from "@phosphor-icons/react/dist/csr/Check";
import { Trash } from "@phosphor-icons/react/dist/csr/Trash";
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { invokeCommand, openUrl } from "../../bridge";
import type { ApiKeyCheck, ApiKeyProvider, ProviderId } from "../../bridge/records";
import { Modal } from "../../components/Modal";
import { errorText } from "../../components/errorText";
import { API_KEYS_LAYER, SETTINGS_LAYER } from "../../components/layers";
import { WindowEvent, dispatchWindowEvent, onWindowEvent } from "../../state/windowEvents";
import { chosenModel, readStoredProvider, storeActiveProvider } from "./prefs";
import { keyCheckNotice, type KeyCheckNotice } from "./apiKeys";
import { ModelField, useModelBrowser } from "./ModelField";
import { PROVIDER_IDS, PROVIDERS, isKnownProvider } from "./providers";
import "./ai.css";

const MIN_KEY = 8;
const MESSAGE_MS = 2200;

const NOTICE_COLORS = { error: "#fca5a5", warning: "#fcd34d", neutral: "#a1a1aa", none: "#a1a1aa" } as const;

/** Opens one of a provider's pages in the system browser; a failure is ignored. */
function openProviderPage(provider: ProviderId, target: "apiKeys" | "pricing"): void {
  openUrl(PROVIDERS[provider].pages[target]).catch(() => {});
}

export function ApiKeysDialog() {
  const [open, setOpen] = useState(false);
  const [keys, setKeys] = useState<ApiKeyProvider[]>([]);
  const [provider, setProvider] = useState<ProviderId | null>(null);
  const [model, setModel] = useState("");
  const [keyText, setKeyText] = useState("");
  const [replacing, setReplacing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [checking, setChecking] = useState(false);
  const [notice, setNotice] = useState<KeyCheckNotice | null>(null);
  const [message, setMessage] = useState<{ text: string; id: number } | null>(null);
  const titleId = useId();
  const noticeId = useId();
  const state = useRef({ busy, checking, provider });
  state.current = { busy, checking, provider };
  const browser = useModelBrowser(provider);
  const resetBrowser = browser.reset;
  const messageIds = useRef(0);

  const showMessage = useCallback((text: string) => {
    const id = ++messageIds.current;
    setMessage({ text, id });
    // A later message does not cancel an earlier timer: whichever fires clears the line.
    window.setTimeout(() => setMessage(null), MESSAGE_MS);
  }, []);

  const refreshKeys = useCallback(async () => {
    const reply = await invokeCommand("list_api_key_providers");
    setKeys(Array.isArray(reply) ? reply : []);
  }, []);

  useEffect(
    () =>
      onWindowEvent(WindowEvent.openApiKeys, () => {
        setOpen(true);
        dispatchWindowEvent(WindowEvent.showApiDisclaimer);
      }),
    [],
  );

  // Every opening: reset the field, re-read the key list and the stored provider and model.
  useEffect(() => {
    if (!open) return;
    setReplacing(false);
    setKeyText("");
    setNotice(null);
    refreshKeys().catch((error: unknown) => console.error("[apikeys] list failed:", error));
    const stored = readStoredProvider();
    const chosen = isKnownProvider(stored) ? stored : null;
    setProvider(chosen);
    setModel(chosen ? chosenModel(chosen) : "");
    resetBrowser(chosen);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the model browser is reset on an opening only, not each time its hook gives a new `reset`
  }, [open, refreshKeys]);

  const hasKey = (id: ProviderId | null) => id !== null && keys.some((k) => k.provider === id && k.has_key);
  const providerHasKey = hasKey(provider);

  const close = () => setOpen(false);

  const chooseProvider = (id: ProviderId) => {
    if (state.current.checking) return;
    const next = chosenModel(id);
    setProvider(id);
    setNotice(null);
    setModel(next);
    setReplacing(false);
    setKeyText("");
    browser.reset(null);
    if (hasKey(id)) storeActiveProvider(id, next, true);
  };

  const changeModel = (next: string) => {
    if (!provider) return;
    setModel(next);
    storeActiveProvider(provider, next, providerHasKey);
  };

  const save = async () => {
    const { busy: isBusy, provider: chosen } = state.current;
    if (!chosen || isBusy) return;
    const key = keyText.trim();
    if (key.length < MIN_KEY) {
      showMessage("Key looks too short");
      return;
    }
    setBusy(true);
    setChecking(true);
    state.current.busy = true;
    state.current.checking = true;
    setNotice(null);
    try {
      let check: ApiKeyCheck | null = null;
      try {
        check = await invokeCommand("verify_api_key", { provider: chosen, key });
      } catch {
        check = null;
      }
      const built = keyCheckNotice(chosen, key, check);
      setChecking(false);
      state.current.checking = false;
      if (!built.save) {
        setNotice(built);
        return;
      }
      try {
        await invokeCommand("save_api_key", { provider: chosen, key });
        storeActiveProvider(chosen, model, true);
        await refreshKeys();
        setReplacing(false);
        setKeyText("");
        setNotice(built.text ? built : null);
        showMessage("Saved");
      } catch (error) {
        setNotice(null);
        showMessage(`Save failed: ${errorText(error)}`);
      }
    } finally {
      setChecking(false);
      setBusy(false);
      state.current.busy = false;
      state.current.checking = false;
    }
  };

  const remove = async () => {
    if (!provider) return;
    if (!window.confirm(`Remove your ${PROVIDERS[provider].shortName} key from this computer?`)) return;
    setBusy(true);
    try {
      await invokeCommand("delete_api_key", { provider });
      await refreshKeys();
      setNotice(null);
      dispatchWindowEvent(WindowEvent.apiPrefsChanged);
      showMessage("Removed");
    } catch (error) {
      showMessage(`Remove failed: ${errorText(error)}`);
    } finally {
      setBusy(false);
    }
  };

  const info = provider ? PROVIDERS[provider] : null;

  return (
    <Modal
      open={open}
      onClose={close}
      closeOnBackdrop
      layer={1000}
      backdrop={0.6}
      labelledBy={titleId}
      className="apikeys-dialog"
      portal
      layerName={API_KEYS_LAYER}
      escapeAlsoTo={SETTINGS_LAYER}
    >
      <button type="button" className="dialog-close" aria-label="Close" onClick={close}>
        ×
      </button>
      <h2 id={titleId} className="dialog-title">
        API provider &amp; key
      </h2>
      <p className="dialog-sub">Connect your own provider account. The Local / API mode switch lives in Settings.</p>
      <p className="apikeys-amber">
        Your API key covers clip finding, not transcription. Reelvane transcribes locally and may need a separate, large
        model download during setup. That download uses your internet data.
      </p>

      <div className="field-label">Provider</div>
      <div className="provider-row">
        {PROVIDER_IDS.map((id) => (
          <button
            key={id}
            type="button"
            className={`provider-button${provider === id ? " chosen" : ""}`}
            aria-pressed={provider === id}
            onClick={() => chooseProvider(id)}
          >
            {PROVIDERS[id].shortName}
            {hasKey(id) ? <Check size={12} weight="bold" className="provider-check" aria-label="key saved" /> : null}
          </button>
        ))}
      </div>

      {!provider || !info ? (
        <p className="dialog-quiet">Choose a provider to add your key.</p>
      ) : (
        <>
          <ModelField provider={provider} model={model} browser={browser} onChange={changeModel} />

          <div className="field-label">API key</div>
          {providerHasKey && !replacing ? (
            <div className="key-row">
              <div className="key-saved">•••••••••••••••• saved</div>
              <button
                type="button"
                className="btn-neutral"
                onClick={() => {
                  setReplacing(true);
                  setNotice(null);
                }}
              >
                Replace
              </button>
              <button
                type="button"
                className="btn-danger icon-button"
                aria-label="Delete saved key"
                disabled={busy}
                onClick={() => void remove()}
              >
                <Trash size={16} />
              </button>
            </div>
          ) : (
            <div className="key-row">
              <input
                className="text-input"
                type="password"
                autoFocus
                value={keyText}
                readOnly={checking}
                placeholder={`Paste your ${info.shortName} API key`}
                aria-label={`${info.shortName} API key`}
                aria-invalid={notice?.tone === "error" ? true : undefined}
                aria-describedby={notice?.text ? noticeId : undefined}
                onChange={(e) => {
                  setKeyText(e.target.value);
                  setNotice(null);
                }}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && !state.current.busy) {
                    e.preventDefault();
                    void save();
                  }
                }}
              />
              <button
                type="button"
                className="btn-primary"
                disabled={busy || keyText.trim().length < MIN_KEY}
                onClick={() => void save()}
              >
                {checking ? "Checking key..." : "Save"}
              </button>
              {providerHasKey ? (
                <button
                  type="button"
                  className="btn-neutral"
                  disabled={checking}
                  onClick={() => {
                    setReplacing(false);
                    setKeyText("");
                    setNotice(null);
                  }}
                >
                  Cancel
                </button>
              ) : null}
            </div>
          )}
          {notice?.text ? (
            <div
              className="key-notice"
              id={noticeId}
              role={notice.tone === "error" ? "alert" : "status"}
              style={{ color: NOTICE_COLORS[notice.tone] }}
            >
              {notice.text}
              {notice.link ? (
                <>
                  {" "}
                  <button
                    type="button"
                    className="link-button"
                    onClick={() => openProviderPage(provider, notice.link!.target)}
                  >
                    {notice.link.label}
                  </button>
                </>
              ) : null}
            </div>
          ) : null}

          <div className="info-box">
            Keys are stored in your OS credential vault and never leave this computer. Reelvane calls {info.billingName}{" "}
            directly with your key, usage and any costs are billed to your {info.billingName} account.
            <div className="info-links">
              <button type="button" className="link-button" onClick={() => openProviderPage(provider, "pricing")}>
                {`${info.billingName} pricing`}
              </button>
              <button type="button" className="link-button" onClick={() => openProviderPage(provider, "apiKeys")}>
                Get / manage API key
              </button>
            </div>
          </div>
        </>
      )}
      <button
        type="button"
        className="link-button reread"
        onClick={() => dispatchWindowEvent(WindowEvent.showApiDisclaimer, { force: true })}
      >
        Re-read API mode disclaimer
      </button>
      <div className="message-line" role="status">
        {message ? <span key={message.id}>{message.text}</span> : null}
      </div>
    </Modal>
  );
}
