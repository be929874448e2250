// The Settings section "about": the wordmark and version, the description, the follow button and the way into
// the licences.

import { emit } from "../../bridge";
import { NativeEvent } from "../../bridge/events";
import { Wordmark } from "../../components/Wordmark";
import { ABOUT_LINES, FollowButton } from "./AboutDialog";
import { useAppVersion } from "./useAppVersion";
import "./about.css";

export function AboutSection() {
  const { version } = useAppVersion();
  return (
    <section className="about-section" data-testid="about-section">
      <div className="about-section-card">
        <div className="about-section-title">
          <Wordmark />
          {version && <span className="about-version">v{version}</span>}
        </div>
        {ABOUT_LINES.map((line) => (
          <p key={line}>{line}</p>
        ))}
        <FollowButton />
        <button
          type="button"
          className="about-text-button is-underlined"
          onClick={() => void emit(NativeEvent.menu, "help_about").catch(() => {})}
        >
          Open-source licenses
        </button>
      </div>
    </section>
  );
}
