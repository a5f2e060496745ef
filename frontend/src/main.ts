import './app.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { paceLoops } from './lib/pace';
import { followVisibility } from './lib/visibility';

followVisibility(document);
paceLoops(document);
const app = mount(App, { target: document.getElementById('app')! });

export default app;
