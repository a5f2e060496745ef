import './app.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { paceLoops } from './lib/pace';
import { followVisibility } from './lib/visibility';

// A right click asks the engine for no menu (Back, Reload…): it has no place here, and asking for
// one costs the page the next press even where the window shows none (a slider drag would not
// start). The page the development server serves keeps it, for Inspect Element.
if (!import.meta.env.DEV) document.addEventListener('contextmenu', (e) => e.preventDefault());
followVisibility(document);
paceLoops(document);
const app = mount(App, { target: document.getElementById('app')! });

export default app;
