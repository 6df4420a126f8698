import type { Component } from 'vue';
import PetView from './views/PetView.vue';
import SocialView from './views/SocialView.vue';
import TasksView from './views/TasksView.vue';

// Every window loads the same document; the label picks what it shows. Unknown labels get the pet.
export function viewForLabel(label: string): Component {
  switch (label) {
    case 'social':
      return SocialView;
    case 'tasks':
      return TasksView;
    default:
      return PetView;
  }
}
