import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
// Loaded with the boot so the vector player's module is preloaded beside the others;
// the pet renderers and the gallery draw with it.
import './platform/vector_player';
import './style.css';

createApp(App).use(createPinia()).mount('#app');
