import type { Component } from 'vue';
import PetView from './views/PetView.vue';
import SocialPanel from './views/SocialPanel.vue';
import TasksPanel from './views/TasksPanel.vue';

// Every window loads the same document; the label picks what it shows. Unknown labels get the pet.
export function viewForLabel(label: string): Component {
  switch (label) {
    case 'social':
      return SocialPanel;
    case 'tasks':
      return TasksPanel;
    default:
      return PetView;
  }
}
