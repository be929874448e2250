// The "AI provider" section of Settings: local AI or a cloud provider, the GPU support card, the hardware
// warning, and the local AI models (LocalModels.tsx).

import { useEffect, useState } from "react";
import type { SystemInfo } from "../../bridge/records";
import { WindowEvent, dispatchWindowEvent, onWindowEvent } from "../../state/windowEvents";
import { SettingsSectionHeader } from "../../components/settingsBlocks";
import { CudaInstallCard } from "./CudaInstallCard";
import { LocalModels } from "./LocalModels";
import { cachedHardware, getHardware } from "./pageCaches";
import { clearActiveProvider, readStoredModel, readStoredProvider } from "./prefs";
import { hardwareTier, isNvidiaName, oneDecimal } from "./hardware";
import { PROVIDERS, isKnownProvider } from "./providers";
import "./ai.css";

const NO_GPU: SystemInfo = {
  cpu_name: "",
  physical_cores: 0,
  logical_cores: 0,
  ram_gb: 0,
  gpu: null,
  drives: [],
  os: "",
};

/** The below-minimum notice's closing facts: " This {machine} has … and …." or the empty text. */
function machineFacts(hardware: SystemInfo, unified: boolean, machine: string): string {
  const facts: string[] = [];
  if (typeof hardware.ram_gb === "number" && hardware.ram_gb > 0)
    facts.push(`${oneDecimal(hardware.ram_gb)} GB of memory`);
  if (!unified && typeof hardware.physical_cores === "number" && hardware.physical_cores > 0) {
    facts.push(`a ${hardware.physical_cores}-core processor`);
  }
  return facts.length ? ` This ${machine} has ${facts.join(" and ")}.` : "";
}

export function AiSettingsSection() {
  const [hardware, setHardware] = useState<SystemInfo | null>(cachedHardware());
  const [provider, setProvider] = useState<string | null>(readStoredProvider());
  const [storedModel, setStoredModel] = useState<string | null>(() => {
    const p = readStoredProvider();
    return p ? readStoredModel(p) : null;
  });

  useEffect(() => {
    let mounted = true;
    const readPrefs = () => {
      const p = readStoredProvider();
      setProvider(p);
      setStoredModel(p ? readStoredModel(p) : null);
    };
    const stops = [
      onWindowEvent(WindowEvent.apiPrefsChanged, readPrefs),
      onWindowEvent<SystemInfo | null>(WindowEvent.hardwareDetected, (detail) => {
        if (detail) setHardware(detail);
      }),
    ];
    getHardware().then(
      (info) => mounted && setHardware(info),
      () => mounted && setHardware((held) => held ?? NO_GPU),
    );
    return () => {
      mounted = false;
      stops.forEach((stop) => stop());
    };
  }, []);

  const unified = hardware?.gpu?.unified_memory === true;
  const machine = unified ? "Mac" : "PC";
  const tier = hardwareTier(hardware);

  const chooseLocal = () => {
    clearActiveProvider();
    setProvider(null);
  };

  const providerName = provider ? (isKnownProvider(provider) ? PROVIDERS[provider].settingsName : provider) : null;

  return (
    <section className="ai-settings" data-testid="ai-settings">
      <SettingsSectionHeader
        title="AI provider"
        sub="Choose between local AI (free, private) and a cloud provider you bring keys for."
      />
      {tier.tier === "below_minimum" && hardware ? (
        <div className="note-amber" role="note">
          <strong>{`This ${machine} is below Reelvane's minimum`}</strong>
          <p>
            {unified ? "Reelvane needs 8 GB of memory." : "Reelvane needs 8 GB of memory and a 4-core processor."}{" "}
            {"It will still run here, but slowly, and long videos may fail."}
            {machineFacts(hardware, unified, machine)}
          </p>
        </div>
      ) : null}
      <div className="mode-tabs" role="tablist" aria-label="AI mode">
        <button
          type="button"
          role="tab"
          aria-selected={provider === null}
          className={provider === null ? "on" : ""}
          onClick={chooseLocal}
        >
          <span>Local AI</span>
          <small>{`Free · private · runs on this ${machine}`}</small>
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={provider !== null}
          className={provider !== null ? "on" : ""}
          onClick={() => dispatchWindowEvent(WindowEvent.openApiKeys)}
        >
          <span>API key</span>
          <small>Bring your own key (OpenAI, Claude, …)</small>
        </button>
      </div>
      {provider !== null ? (
        <div className="using-box">
          <div className="using-kicker">
            <span className="dot violet" /> Currently using
          </div>
          <div data-testid="currently-using">
            {providerName}
            {storedModel ? (
              <>
                {" · "}
                <code>{storedModel}</code>
              </>
            ) : null}
          </div>
          <button
            type="button"
            className="btn-neutral full"
            onClick={() => dispatchWindowEvent(WindowEvent.openApiKeys)}
          >
            Change provider, model, or key
          </button>
        </div>
      ) : null}
      <CudaInstallCard hasNvidiaGpu={isNvidiaName(hardware?.gpu?.name)} />

      <LocalModels hardware={hardware} unified={unified} machine={machine} />
    </section>
  );
}
