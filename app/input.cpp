#include "input.hpp"

bool apply_event(const SDL_Event &event, scene_view &view) {
    if (event.type == SDL_QUIT) {
        return true;
    }
    if (event.type != SDL_KEYDOWN) {
        return false;
    }
    switch (event.key.keysym.sym) {
    case SDLK_ESCAPE:
        return true;
    case SDLK_1:
        toggle_object(view, scene_object::cube);
        break;
    case SDLK_2:
        toggle_object(view, scene_object::axes);
        break;
    case SDLK_3:
        toggle_object(view, scene_object::model);
        break;
    case SDLK_SPACE:
        view.paused = !view.paused;
        break;
    case SDLK_d:
        toggle_depth(view.mode);
        break;
    case SDLK_e:
        toggle_edl(view.mode);
        break;
    case SDLK_c:
        view.next_colour = true;
        break;
    case SDLK_PLUS:
    case SDLK_EQUALS: // + without shift on most layouts
    case SDLK_KP_PLUS:
        change_point_size(view.mode, 1);
        break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
        change_point_size(view.mode, -1);
        break;
    default:
        break;
    }
    return false;
}

bool handle_events(scene_view &view) {
    bool quit = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        quit = apply_event(event, view) || quit;
    }
    return quit;
}
