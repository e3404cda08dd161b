#include "app/input.hpp"

#include "render/voxel.hpp"

namespace {

// How far the camera moves for an input.
constexpr double degrees_per_pixel = 0.4; // dragging
constexpr double degrees_per_key = 5.0;   // arrows
constexpr double zoom_per_notch = 1.12;   // the wheel

// The camera takes over from the rotation angles, where they are, and the turn stops.
camera &take_camera(scene_view &view) {
    if (!view.camera_on) {
        view.cam = camera_from_angles(rotation_x, rotation_y, rotation_z);
        view.camera_on = true;
    }
    view.paused = true;
    return view.cam;
}

bool apply_key(SDLKey key, scene_view &view) {
    switch (key) {
    case SDLK_ESCAPE:
        return true;
    case SDLK_1:
        toggle_object(view, scene_object::cloud);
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
        change_point_size(view, 1);
        break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
        change_point_size(view, -1);
        break;
    case SDLK_LEFT:
        orbit(take_camera(view), -degrees_per_key, 0);
        break;
    case SDLK_RIGHT:
        orbit(take_camera(view), degrees_per_key, 0);
        break;
    case SDLK_UP:
        orbit(take_camera(view), 0, degrees_per_key);
        break;
    case SDLK_DOWN:
        orbit(take_camera(view), 0, -degrees_per_key);
        break;
    case SDLK_r:
        view.camera_on = view.start.has_value();
        view.cam = view.start.value_or(camera{});
        rotation_x = rotation_y = rotation_z = 0.0f;
        break;
    case SDLK_f:
        take_camera(view);
        view.fit_requested = true;
        break;
    case SDLK_p:
        view.save_requested = true;
        break;
    case SDLK_h:
        view.help_requested = true;
        break;
    default:
        break;
    }
    return false;
}

} // namespace

bool apply_event(const SDL_Event &event, scene_view &view) {
    switch (event.type) {
    case SDL_QUIT:
        return true;
    case SDL_VIDEORESIZE:
        view.resize_to = {event.resize.w, event.resize.h};
        break;
    case SDL_KEYDOWN:
        return apply_key(event.key.keysym.sym, view);
    case SDL_MOUSEBUTTONDOWN:
        switch (event.button.button) {
        case SDL_BUTTON_LEFT:
            view.dragging = scene_view::drag::orbit;
            break;
        case SDL_BUTTON_RIGHT:
        case SDL_BUTTON_MIDDLE:
            view.dragging = scene_view::drag::pan;
            break;
        case SDL_BUTTON_WHEELUP:
            zoom_by(take_camera(view), zoom_per_notch);
            break;
        case SDL_BUTTON_WHEELDOWN:
            zoom_by(take_camera(view), 1.0 / zoom_per_notch);
            break;
        default:
            break;
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (event.button.button != SDL_BUTTON_WHEELUP &&
            event.button.button != SDL_BUTTON_WHEELDOWN) {
            view.dragging = scene_view::drag::none;
        }
        break;
    case SDL_MOUSEMOTION:
        // Screen y grows downward, the camera's upward.
        if (view.dragging == scene_view::drag::orbit) {
            orbit(take_camera(view), event.motion.xrel * degrees_per_pixel,
                  -event.motion.yrel * degrees_per_pixel);
        } else if (view.dragging == scene_view::drag::pan) {
            pan_by(take_camera(view), event.motion.xrel, -event.motion.yrel);
        }
        break;
    default:
        break;
    }
    return false;
}

bool handle_events(scene_view &view, const std::function<void()> &save_picture) {
    bool quit = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        quit = apply_event(event, view) || quit;
        if (view.save_requested && save_picture) {
            view.save_requested = false;
            save_picture();
        }
    }
    return quit;
}

const char *key_help() {
    return "keys: 1 cube, 2 axes, 3 model (show or hide); space turn or stop; D depth; E eye-dome\n"
           "  lighting; + and - point size; C colour mode; arrows orbit; R starting view; F fit;\n"
           "  P save the frame as voxel-demo-NNNN.png; H this help; Escape quit\n"
           "mouse: left drag orbits, right or middle drag pans, the wheel zooms\n";
}
