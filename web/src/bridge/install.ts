// The script the shell injects into its own top frame before the page's
// scripts run. It is built on its own into one self-contained script
// (vite.bridge.config.ts); the shell wraps it in a function whose parameter
// tessalySettings carries this run's values (src/shell/gtk/bridge.cpp), so
// the key stays out of every name the page can reach.
import { installBridge, type BridgeSettings } from "./bridge";

declare const tessalySettings: BridgeSettings;

installBridge(window, tessalySettings);
