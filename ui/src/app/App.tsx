// The application module. Its default export, `AppRoot`, is what the entry module draws: the stores that every
// screen reads, around the shell.

import { NavigationProvider } from "./navigation";
import { Shell } from "./Shell";
import "./App.css";

export default function AppRoot() {
  return (
    <NavigationProvider>
      <Shell />
    </NavigationProvider>
  );
}
