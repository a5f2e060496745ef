import './app.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { followVisibility } from './lib/visibility';

followVisibility(document);
const app = mount(App, { target: document.getElementById('app')! });

export default app;
