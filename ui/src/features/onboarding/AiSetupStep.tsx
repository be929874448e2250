// The wizard's AI step: clip finding on this computer, or with the user's own provider key (the provider, its
// model and the key, with the notice of the provider's answer and the provider's pages).

import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { Cpu } from "@phosphor-icons/react/dist/csr/Cpu";
import { Key } from "@phosphor-icons/react/dist/csr/Key";
import { openUrl } from "../../bridge";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";
import { PROVIDER_LOGOS, PROVIDERS, defaultModelFor, modelOptionText } from "../ai/providers";
import { MIN_KEY_TEXT, type ApiSetup } from "./apiSetup";
import type { AiChoice } from "./rules";

/** The credential store's name on this platform, for the key note. */
function credentialStoreName(): string {
  const agent = `${navigator.platform ?? ""} ${navigator.userAgent ?? ""}`.toLowerCase();
  if (agent.includes("win")) return "Windows Credential Manager";
  if (agent.includes("mac")) return "macOS Keychain";
  return "the system keyring";
}

export function AiSetupStep({
  aiChoice,
  setAiChoice,
  api,
  onLocalContinue,
}: {
  aiChoice: AiChoice;
  setAiChoice: (choice: AiChoice) => void;
  api: ApiSetup;
  /** Local AI chosen: on to the model picker. */
  onLocalContinue: () => void;
}) {
  const { provider, apiModel, keyText, keyNotice, checkingKey } = api;
  const info = provider ? PROVIDERS[provider] : null;
  return (
    <div className="onb-step" data-testid="step-ai-setup">
      <h2 className="onb-title">How should Reelvane power the AI?</h2>
      <p className="onb-line">AI decides where to cut, zoom, and find your best clips.</p>
      <div className="onb-choices">
        <button
          type="button"
          className={`onb-choice${aiChoice === "local" ? " chosen" : ""}`}
          aria-pressed={aiChoice === "local"}
          onClick={() => {
            setAiChoice("local");
            api.forgetProvider();
          }}
        >
          <Cpu size={20} />
          <span className="onb-choice-text">
            <span className="onb-choice-title">Run AI on this computer (free, private)</span>
            <span className="onb-dim">
              Download a free AI model. Everything stays on your machine. No internet needed after setup.
            </span>
          </span>
          {aiChoice === "local" ? <CheckCircle size={18} weight="fill" className="onb-violet" /> : null}
        </button>
        <button
          type="button"
          className={`onb-choice${aiChoice === "apikey" ? " chosen" : ""}`}
          aria-pressed={aiChoice === "apikey"}
          onClick={() => {
            setAiChoice("apikey");
            dispatchWindowEvent(WindowEvent.showApiDisclaimer);
          }}
        >
          <Key size={20} />
          <span className="onb-choice-text">
            <span className="onb-choice-title">Use your own API key</span>
            <span className="onb-dim">
              Your key covers clip finding, not transcription. Reelvane still needs a separate local transcription model
              download. Provider usage is billed to you.
            </span>
          </span>
          {aiChoice === "apikey" ? <CheckCircle size={18} weight="fill" className="onb-violet" /> : null}
        </button>
      </div>
      {aiChoice === "apikey" ? (
        <div className="onb-api-panel">
          <div className="onb-label">Choose provider:</div>
          <div className="provider-row">
            {PROVIDER_LOGOS.map((logo) => {
              const chosen = provider === logo.id;
              return (
                <button
                  key={logo.id}
                  type="button"
                  className={`provider-button${chosen ? " chosen" : ""}`}
                  aria-pressed={chosen}
                  style={chosen ? { borderColor: logo.color, background: `${logo.color}1a` } : undefined}
                  onClick={() => api.chooseProvider(logo.id)}
                >
                  <svg viewBox={logo.viewBox} width={16} height={16} aria-hidden="true">
                    <path d={logo.path} fill={chosen ? logo.color : "currentColor"} />
                  </svg>
                  {logo.name}
                </button>
              );
            })}
          </div>
          {provider && info ? (
            <>
              <div className="onb-label">Model:</div>
              <select
                className="select-input"
                aria-label="Model"
                value={apiModel ?? defaultModelFor(provider)}
                onChange={(e) => api.setApiModel(e.target.value)}
              >
                {info.models.map((m) => (
                  <option key={m.id} value={m.id}>
                    {modelOptionText(m)}
                  </option>
                ))}
              </select>
              <input
                className="text-input onb-key"
                type="password"
                placeholder={`Paste your ${info.shortName} API key`}
                value={keyText}
                aria-invalid={keyNotice ? true : undefined}
                aria-describedby={keyNotice ? "onboarding-api-key-error" : undefined}
                onChange={(e) => api.typeKey(e.target.value)}
              />
              {keyNotice ? (
                <div id="onboarding-api-key-error" className="onb-key-error" role="alert">
                  {keyNotice.text}{" "}
                  {keyNotice.link ? (
                    <button
                      type="button"
                      className="link-button"
                      onClick={() => openUrl(info.pages[keyNotice.link!.target]).catch(() => {})}
                    >
                      {keyNotice.link.label}
                    </button>
                  ) : null}
                </div>
              ) : null}
              <p className="onb-dim small">
                {"Your key is saved to "}
                {credentialStoreName()}
                {" and never leaves this computer. Reelvane calls "}
                {info.billingName}
                {" directly using your key, your usage and any costs are billed to your "}
                {info.billingName}
                {" account."}
              </p>
              <div className="info-links">
                <button
                  type="button"
                  className="link-button"
                  onClick={() => openUrl(info.pages.pricing).catch(() => {})}
                >
                  {`${info.billingName} pricing`}
                </button>
                <button
                  type="button"
                  className="link-button"
                  onClick={() => openUrl(info.pages.apiKeys).catch(() => {})}
                >
                  Get / manage API key
                </button>
              </div>
            </>
          ) : null}
        </div>
      ) : null}
      <div className="onb-actions">
        {aiChoice === "local" ? (
          <button type="button" className="btn-primary" onClick={onLocalContinue}>
            Continue
          </button>
        ) : null}
        {aiChoice === "apikey" && provider && keyText.length >= MIN_KEY_TEXT ? (
          <button type="button" className="btn-primary" onClick={() => void api.complete()}>
            {checkingKey ? "Checking key..." : `Continue with ${PROVIDERS[provider].shortName}`}
          </button>
        ) : null}
      </div>
    </div>
  );
}
